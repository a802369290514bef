// info, status, state, reboot
#include "commandsupport.h"

#include "device/features/common/genericstatusfeature.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Pads with zeros to at least the given number of digits and never cuts a longer value:
// hex(0xABCD, 8) gives "0x0000abcd", while hex(0x12345, 4) gives "0x12345".
QString hex(uint32_t value, int digits) { return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0')); }

// Collects what the opened device reports into a JSON document and a text side by side, and hands
// both to the output. A value added to one form has to be added to the other by hand.
int runInfo(const Invocation& invocation, Session& session, Output& output) {
    const Device::Ptr device = session.open();
    // An empty name means the type code has no known model: the JSON then holds null and the text
    // says "unknown", and the command still succeeds.
    const QString model = deviceModelName(device->type());
    const QString versionTag = QString::fromStdString(device->versionTag());

    QJsonArray features;
    QStringList featureLines;
    for (const Feature::Ptr& feature : device->features()) {
        const QString name = QString::fromStdString(feature->name());
        const QString implementation = QString::fromStdString(feature->implementationName());
        features.append(QJsonObject{{"name", name}, {"implementation", implementation}});
        featureLines << QStringLiteral("  %1 (%2)").arg(name, implementation);
    }
    const QJsonObject flags{{"ptp_supported", device->ptpSupported()},
                            {"gps_firmware_update_required", device->gpsFirmwareUpdateRequired()},
                            {"sensors_power_switchable", device->sensorsPowerSwitchable()}};
    QStringList flagNames;
    // The text names only the flags that are true, while the JSON carries them all with their
    // values. QJsonObject iterates in key order, so gps_firmware_update_required is listed before
    // ptp_supported.
    for (auto it = flags.begin(); it != flags.end(); ++it)
        if (it.value().toBool())
            flagNames << it.key();

    // The qint64 casts keep unsigned 32-bit values positive in JSON: a serial of 0x80000000 is
    // written as 2147483648, which an int could not hold.
    const QJsonObject document{{"address", invocation.address},
                               {"type_code", qint64(device->type())},
                               {"type_revision", device->typeRevision()},
                               {"model", model.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(model)},
                               {"serial", qint64(device->serial())},
                               {"name", device->name()},
                               {"firmware_version", device->firmwareVersion()},
                               {"version_tag", versionTag},
                               {"feature_word", qint64(device->featureWord())},
                               {"features", features},
                               {"flags", flags}};
    QString text;
    text += QStringLiteral("address:          %1\n").arg(invocation.address);
    text += QStringLiteral("type code:        %1 (revision %2)\n").arg(device->type()).arg(device->typeRevision());
    text += QStringLiteral("model:            %1\n").arg(model.isEmpty() ? QStringLiteral("unknown") : model);
    text += QStringLiteral("serial:           %1 (%2)\n").arg(device->serial()).arg(hex(device->serial(), 8));
    text += QStringLiteral("name:             %1\n").arg(device->name());
    // Decimal first, then at least four hex digits: version 258 prints as "258 (0x0102)".
    text += QStringLiteral("firmware version: %1 (%2)\n").arg(device->firmwareVersion()).arg(hex(device->firmwareVersion(), 4));
    text += QStringLiteral("version tag:      %1\n").arg(versionTag);
    text += QStringLiteral("feature word:     %1\n").arg(hex(device->featureWord(), 8));
    text += QStringLiteral("features:\n%1\n").arg(featureLines.isEmpty() ? QStringLiteral("  none") : featureLines.join('\n'));
    text += QStringLiteral("flags:            %1\n").arg(flagNames.isEmpty() ? QStringLiteral("none") : flagNames.join(", "));
    output.print(document, text);
    return 0;
}

// One status exchange; the map as it stands after it.
GenericStatusFeature::StatusMap requestStatus(Session& session, GenericStatusFeature& status) {
    // Waits for statusUpdated, not merely for the task to end, so the map returned below was
    // refreshed by this exchange. If the task ends without the signal, or the wait is interrupted,
    // CommandFailure is thrown and no older map is passed off as new.
    runOperation(session, &status, &GenericStatusFeature::statusUpdated, [&status] { status.requestStatus(); }, "the status request");
    return status.status();
}

int runStatus(const Invocation&, Session& session, Output& output) {
    const Device::Ptr device = session.open();
    const auto status = requireFeature<GenericStatusFeature>(session, device, "status");
    GenericStatusFeature::StatusMap values = requestStatus(session, *status);
    // The link's counts, beside the recorder's own keys (which never begin with "link_").
    if (const auto link = session.linkHealth()) {
        // These go into the local map, so the feature's own status keeps only the recorder's keys.
        // When the session has no link health, the link_ keys are absent rather than zero.
        values.insert("link_answering", link->answering);
        values.insert("link_unanswered", qulonglong(link->unanswered));
        values.insert("link_late_answers", qulonglong(link->lateAnswers));
        values.insert("link_checksum_errors", qulonglong(link->checksumErrors));
        values.insert("link_reconnections", qulonglong(link->reconnections));
        values.insert("link_dropped_bytes", qulonglong(link->droppedBytes));
    }
    output.printValues(values);
    return 0;
}

// The state names an operator types, with their codes.
int stateCode(const QString& name) {
    // The match is exact and case-sensitive: "Idle" or an empty name ends in the UsageError below.
    if (name == "idle")
        return 0;
    if (name == "registration")
        return 1;
    throw UsageError(QStringLiteral("state is idle or registration, not '%1'").arg(name));
}

// Called for its exception alone; the code is dropped. A mistyped state is thus refused before
// anything is connected. A missing argument reads as an empty string and is refused too.
void validateState(const Invocation& invocation) { stateCode(invocation.arguments.value(0)); }

// Switches the state, then reads the status back and compares, since the end of the switching task
// alone does not tell which state the recorder is in.
int runState(const Invocation& invocation, Session& session, Output& output) {
    const QString name = invocation.arguments.value(0);
    // Converted again because the invocation carries only the typed name, not the code that
    // validateState found.
    const int code = stateCode(name);
    const Device::Ptr device = session.open();
    const auto status = requireFeature<GenericStatusFeature>(session, device, "status");
    // Has to finish before the status is requested, or the answer could still show the former
    // state. An interrupted wait throws here and nothing is printed.
    requireFinished(session, session.runTasks(1, [&status, code] { status->changeState(code); }));
    // The status asked right after the switch tells whether the recorder took it.
    const GenericStatusFeature::StatusMap values = requestStatus(session, *status);
    const QVariant reported = values.value(QStringLiteral("current_state_code"));
    // Only a reported code that differs fails the command: after "state registration" (code 1), a
    // reported 0 throws. A status without the key is accepted, and the output then shows the
    // requested code.
    if (reported.isValid() && reported.toInt() != code)
        throw CommandFailure(QStringLiteral("%1: the recorder reports state code %2 after the switch to %3")
                                 .arg(session.address())
                                 .arg(reported.toInt())
                                 .arg(name));
    output.print(QJsonObject{{"current_state_code", code}, {"state", name}}, QStringLiteral("state: %1 (code %2)").arg(name).arg(code));
    return 0;
}

// Succeeds on either of two endings: the reboot task ends, or the line is lost first. Both return
// 0, and the output tells them apart.
int runReboot(const Invocation&, Session& session, Output& output) {
    const Device::Ptr device = session.open();
    // A restarting recorder may close its line before its answer is read.
    session.expectLineLoss();
    // The task holds the device by reference, so the local pointer has to outlive it; the wait
    // below keeps this function from returning early in the normal case.
    session.issue(1, [&device] { device->rebootDevice(); });
    // Waiting for the tasks alone could miss a recorder that goes down before answering, so a lost
    // line ends the wait as well. An interruption still throws CommandFailure.
    requireFinished(session, session.waitUntil([&session] { return session.allTasksEnded() || session.lineLost(); }));
    // The tasks are checked first: if they have ended and the line is lost too, the plain message
    // is printed.
    if (session.allTasksEnded())
        output.print(QJsonObject{{"reboot", "requested"}}, QStringLiteral("reboot requested"));
    else
        output.print(QJsonObject{{"reboot", "requested"}, {"answer", "line closed before the answer"}},
                     QStringLiteral("reboot requested: the recorder closed its line before answering, as it does when it restarts"));
    return 0;
}

} // namespace

// The entries are filled by position, in the order of CommandSpec's fields, so a field inserted in
// the middle there shifts the values here. The last field, runWithoutRecorder, is left out and
// stays null, which makes takesAddress() true for these commands.
void registerDeviceCommands(std::vector<CommandSpec>& table) {
    table.push_back({"info", "", "identity: type, model, serial, name, firmware, features and flags",
                     "Connects, identifies the recorder and prints what it said about itself: type code,\n"
                     "model (Morvel-8, Morvel-8L, Morvel-18, ...), serial number, name, firmware version,\n"
                     "version tag, feature word, the installed features (name and implementation) and flags.",
                     0, 0, {}, false, nullptr, runInfo});
    table.push_back({"status", "", "one status request: every status key and value",
                     "Asks for the recorder's status once and prints every key with its value (state code,\n"
                     "time, GPS, position, links, leap second, power), as KEY=VALUE lines or JSON.",
                     0, 0, {}, false, nullptr, runStatus});
    // Minimum and maximum are both 1, so exactly one state name follows the address. It is the
    // only entry here with a validate function, as the others take no arguments to check.
    table.push_back({"state", "idle|registration", "switch the recording state (codes 0 and 1)",
                     "Switches the recorder to idle (code 0) or registration (code 1), then asks for its\n"
                     "status to confirm the switch.",
                     1, 1, {}, false, validateState, runState});
    table.push_back({"reboot", "", "reboot the recorder", "Asks the recorder to reboot.", 0, 0, {}, false, nullptr, runReboot});
}
