// settings get / settings set
#include "commands.h"
#include "commandsupport.h"
#include "secrets.h"

#include "device/device.h"
#include "device/features/common/genericsetupfeature.h"
#include "device/features/common/settingschangeplan.h"

#include <QJsonObject>
#include <iostream>
#include <optional>
#include <string>

namespace {

// Reads and changes the recorder's settings block from the command line. Both commands open the
// session, fetch the whole block through the device's settings feature and print values with
// addresses turned into text. The set path splits its KEY=VALUE arguments and fills in values from
// standard input before it opens the session, then checks each key and value against the block
// just read, and only then stores and uploads them. The order matters: a bad argument ends the
// command by exception while the recorder's settings are still as they were.
struct Assignment {
    QString key;
    QString value;
};

// Splits at the first '=' only, so a value may hold one itself: a=b=c gives key a and value b=c.
// An empty value passes here, and a repeated key is kept each time it occurs.
std::vector<Assignment> assignments(const Invocation& invocation) {
    std::vector<Assignment> result;
    for (const QString& argument : invocation.arguments) {
        const int equals = argument.indexOf('=');
        // indexOf gives -1 when there is no '=' and 0 when the key is empty, so one test refuses
        // both.
        if (equals <= 0)
            throw UsageError(QStringLiteral("settings set takes KEY=VALUE, not '%1'").arg(argument));
        result.push_back({argument.left(equals), argument.mid(equals + 1)});
    }
    return result;
}

// KEY=- takes the key's value from the next line of standard input, so that a password need not
// stand in the process list or the shell's history.
std::vector<Assignment> withValuesFromStandardInput(std::vector<Assignment> changes) {
    // Lines are consumed in argument order, one for each KEY=-, so input with several values must
    // follow the order of the arguments. A value that really is a single dash can be given as such
    // a line.
    for (Assignment& change : changes) {
        if (change.value != "-")
            continue;
        std::string line;
        if (!std::getline(std::cin, line))
            throw UsageError(QStringLiteral("settings key %1: no value on standard input").arg(change.key));
        // getline removes the newline but leaves the carriage return of CRLF input, which would
        // otherwise become part of the value. An empty line is a valid empty value; only the end
        // of input is an error.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        change.value = QString::fromStdString(line);
    }
    return changes;
}

std::shared_ptr<GenericSetupFeature> readSettings(Session& session, const Device::Ptr& device) {
    auto settings = requireFeature<GenericSetupFeature>(session, device, "settings");
    runOperation(session, settings.get(), &GenericSetupFeature::settingsUpdated, [&settings] { settings->readSettings(); },
                 "reading the settings");
    return settings;
}

// Addresses as an operator types them; every other value as it is kept.
QMap<QString, QVariant> shown(QMap<QString, QVariant> values, const GenericSetupFeature& settings) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        // A key without a field yields an empty optional, and its value passes through unchanged.
        const std::optional<SettingsField> field = settings.field(it.key());
        if (field && (field->kind() == SettingsField::Kind::Ipv4 || field->kind() == SettingsField::Kind::Mac))
            it.value() = field->toText(it.value());
    }
    return values;
}

// The value for the key's field; throws UsageError naming the key, the value and what fits.
QVariant parseSettingsValue(const GenericSetupFeature& settings, const QString& key, const QString& text) {
    const std::optional<SettingsField> field = settings.field(key);
    if (!field)
        throw UsageError(QStringLiteral("settings key %1 is kept by the recorder and cannot be set").arg(key));
    const QVariant value = field->fromText(text);
    // fromText reports text that does not fit by returning an invalid QVariant. The message quotes
    // the text, so the value of a secret key is replaced first and a mistyped password does not
    // reach the terminal.
    if (!value.isValid())
        throw UsageError(QStringLiteral("settings key %1: '%2' is not %3")
                             .arg(key, isSecretKey(key) ? kHiddenSecret : text, field->whatFits()));
    return value;
}

int runSettingsGet(const Invocation& invocation, Session& session, Output& output) {
    const Device::Ptr device = session.open();
    const auto settings = readSettings(session, device);
    const QMap<QString, QVariant> values = settings->values();
    // Saved to a file, the head says which recorders the settings were read from: a batch refuses
    // them for another family.
    output.printValues(shown(invocation.has("--show-secrets") ? values : withSecretsHidden(values), *settings),
                       settingsOriginText(device->type()));
    return 0;
}

int runSettingsSet(const Invocation& invocation, Session& session, Output& output) {
    const std::vector<Assignment> changes = withValuesFromStandardInput(assignments(invocation));
    const Device::Ptr device = session.open();
    const auto settings = readSettings(session, device);

    // Every change is checked before the first one is applied: a refused list changes nothing.
    const QMap<QString, QVariant> current = settings->values();
    QMap<QString, QVariant> values;
    for (const Assignment& change : changes) {
        if (!current.contains(change.key))
            throw UsageError(QStringLiteral("unknown settings key: %1 (see 'morvelctl settings get %2')").arg(change.key, invocation.address));
        values.insert(change.key, parseSettingsValue(*settings, change.key, change.value));
    }
    // The rules of every other way of changing settings, named keys being this unit's own: an
    // address, netmask or gateway that would cut the recorder off its network is refused too.
    QVector<SettingsTextLine> lines;
    for (const Assignment& change : changes)
        lines.append({int(lines.size()) + 1, change.key, change.value});
    const SettingsChangePlan plan =
        SettingsChangePlan::make(lines, {}, device->type(), [&settings](const QString& key) { return settings->field(key); }, current);
    if (const QStringList refused = plan.refused(true); !refused.isEmpty())
        throw UsageError(QStringLiteral("not written: %1").arg(refused.join("; ")));
    for (auto it = values.begin(); it != values.end(); ++it)
        settings->setValue(it.key(), it.value());

    runOperation(session, settings.get(), &GenericSetupFeature::settingsUploaded, [&settings] { settings->writeSettings(); },
                 "writing the settings");
    output.printValues(shown(withSecretsHidden(values), *settings));
    return 0;
}

// Splits only for the exception and drops the result. It must not read standard input, because the
// lines taken here would be gone when runSettingsSet needs them.
void validateSettingsSet(const Invocation& invocation) { assignments(invocation); }

} // namespace

void registerSettingsCommands(std::vector<CommandSpec>& table) {
    table.push_back({"settings get", "", "every settings key and value",
                     "Reads the recorder's settings block and prints every key with its value, as\n"
                     "KEY=VALUE lines under two comment lines naming the recorder's family and type\n"
                     "(# family: Morvel-8, # type: 202), or one JSON object with --json. Password values\n"
                     "are shown as ******** unless --show-secrets is given.",
                     0, 0, {{"--show-secrets", "", {}, "print password values as they are"}}, false, nullptr, runSettingsGet});
    table.push_back({"settings set", "KEY=VALUE...", "change the named settings keys and upload the settings",
                     "Reads the settings, changes the named keys and writes the block back. Unknown keys and\n"
                     "values that do not fit the key's field on the recorder (true/false, whole numbers in\n"
                     "the field's range, numbers, dates as 2024-05-01T12:00:00Z, text of at most the\n"
                     "field's bytes in UTF-8, IPv4 addresses as 192.168.0.1, MAC addresses as\n"
                     "aa:bb:cc:dd:ee:ff) are refused with exit status 2 before anything is written: the\n"
                     "message names the key, the value and what fits. Prints the changed keys with their\n"
                     "new values (passwords as ********).\n"
                     "KEY=- reads that key's value from the next line of standard input, so that a\n"
                     "password need not appear in the process list.\n\n"
                     "Example: morvelctl settings set tcp://192.168.1.20:5513 station_name=ALP03 channel[0]/gain_index=2",
                     1, -1, {}, false, validateSettingsSet, runSettingsSet});
}
