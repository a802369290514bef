// calibrate start / signal / values / set / reset / voltage
#include "commandsupport.h"
#include "progressbar.h"

#include "device/features/morvel8/calibrationfeature.h"
#include "device/features/morvel8L/morvel8Lcalibrationfeature.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <cmath>
#include <limits>

namespace {

using Calibrations = Morvel8LCalibrationFeature::Calibrations;

// In seconds. The help of 'calibrate start' at the end of the file repeats these figures as plain
// text (0.05 to 600, default 10), so a change here needs the same change there.
constexpr double kDefaultIntervalSeconds = 10.0;
constexpr double kShortestIntervalSeconds = 0.05;
constexpr double kLongestIntervalSeconds = 600.0;
// The power monitor's range, as the maintenance page offers it.
constexpr double kLowestVoltage = 1.0;
constexpr double kHighestVoltage = 30.0;

// The Morvel-8 and the Morvel-8L both call their feature "calibration", with different abilities.
template <class T>
std::shared_ptr<T> requireCalibration(const Session& session, const Device::Ptr& device, const QString& what) {
    // The name alone cannot tell the two recorders' features apart, so T settles which one is
    // meant. A null result becomes a CommandFailure that ends with `what`, for example "has no
    // offset calibration (a Morvel-8 feature)".
    auto feature = device->featureAs<T>("calibration");
    if (!feature)
        throw CommandFailure(QStringLiteral("%1: the recorder (type %2) has no %3").arg(session.address()).arg(device->type()).arg(what));
    return feature;
}

std::shared_ptr<CalibrationFeature> requireOffsetCalibration(const Session& session, const Device::Ptr& device) {
    return requireCalibration<CalibrationFeature>(session, device, QStringLiteral("offset calibration (a Morvel-8 feature)"));
}

std::shared_ptr<Morvel8LCalibrationFeature> requireChannelCalibration(const Session& session, const Device::Ptr& device) {
    return requireCalibration<Morvel8LCalibrationFeature>(session, device, QStringLiteral("channel calibration (a Morvel-8L feature)"));
}

// Called twice for one command: by validateStart, before there is a session and just for the
// exception, and by runStart for the value itself.
double intervalSeconds(const Invocation& invocation) {
    if (!invocation.has("--interval"))
        return kDefaultIntervalSeconds;
    bool ok = false;
    const QString text = invocation.option("--interval");
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < kShortestIntervalSeconds || seconds > kLongestIntervalSeconds)
        throw UsageError(QStringLiteral("--interval needs seconds from %1 to %2, not '%3'")
                             .arg(kShortestIntervalSeconds)
                             .arg(kLongestIntervalSeconds)
                             .arg(text));
    return seconds;
}

void validateStart(const Invocation& invocation) { intervalSeconds(invocation); }

// Waits for the recorder's stage report after each interval until the last stage.
int runStart(const Invocation& invocation, Session& session, Output& output) {
    const double interval = intervalSeconds(invocation);
    const Device::Ptr device = session.open();
    const auto feature = requireOffsetCalibration(session, device);
    requireFinished(session, session.runTasks(1, [&feature] { feature->startOffsetCalibration(); }));
    if (invocation.has("--no-wait")) {
        output.print(QJsonObject{{"started", true}, {"done", false}}, QStringLiteral("offset calibration started"));
        return 0;
    }

    int current = -1;
    int max = -1;
    // Declared after current and max, so on return or on a throw it is destroyed before them, and
    // the stage handler is disconnected while the variables it writes to still exist.
    Connections connections;
    connections << QObject::connect(feature.get(), &CalibrationFeature::offsetCalibrationStage, &session, [&](int c, int m) {
        current = c;
        max = m;
    });
    ProgressBar bar(ProgressBar::Unit::Stages);
    QTimer pause;
    pause.setSingleShot(true);
    bool paused = false;
    connections << QObject::connect(&pause, &QTimer::timeout, &session, [&] {
        paused = false;
        session.wake();
    });
    for (;;) {
        // Set before the timer starts: with the flag still false from the last round, waitUntil
        // would find its condition met at once and the recorder would be asked without a pause.
        // The default of 10.0 s becomes 10000 ms, the shortest interval of 0.05 s becomes 50 ms.
        paused = true;
        pause.start(int(interval * 1000.0));
        // A false result means that the wait was broken off. No stop request goes to the recorder,
        // which is why the message says that the calibration goes on.
        if (!session.waitUntil([&] { return !paused; }))
            throw CommandFailure(QStringLiteral("%1: interrupted; the offset calibration goes on in the recorder").arg(session.address()));
        requireFinished(session, session.runTasks(1, [&feature] { feature->getOffsetCalibrationStage(); }));
        // Without this test a recorder that has reported nothing would count as done: current and
        // max would both still be -1, and -1 >= -1 ends the loop.
        if (max <= 0)
            throw CommandFailure(QStringLiteral("%1: the recorder did not report the calibration's stage").arg(session.address()));
        bar.update(current, max, QStringLiteral("offset calibration"));
        if (current >= max)
            break;
    }
    bar.finish();
    output.print(QJsonObject{{"started", true}, {"done", true}, {"stage", current}, {"stages", max}},
                 QStringLiteral("offset calibration done: stage %1/%2").arg(current).arg(max));
    return 0;
}

// Success means that the request's task ended. The true in the JSON is a fixed answer, not
// something measured.
int runSignal(const Invocation&, Session& session, Output& output) {
    const Device::Ptr device = session.open();
    const auto feature = requireOffsetCalibration(session, device);
    requireFinished(session, session.runTasks(1, [&feature] { feature->requestSensorSignal(); }));
    output.print(QJsonObject{{"sensor_signal", true}}, QStringLiteral("sensor calibration signal requested"));
    return 0;
}

// Shared by values and set, and the layout that readCalibrationsFile accepts, so the keys must
// stay the same on both sides. The cast to qint64 keeps a scale above 2147483647 positive, for
// example 4294967295.
QJsonObject calibrationsJson(const Calibrations& calibrations) {
    QJsonArray channels;
    for (size_t c = 0; c < calibrations.offsets.size(); ++c)
        channels.append(QJsonObject{{"channel", int(c)}, {"offset", qint64(calibrations.offsets[c])}, {"scale", qint64(calibrations.scales[c])}});
    return QJsonObject{{"channels", channels}};
}

int runValues(const Invocation&, Session& session, Output& output) {
    const Device::Ptr device = session.open();
    const auto feature = requireChannelCalibration(session, device);
    Calibrations received;
    Connections connections;
    // Connected before runOperation adds its own handler to the same signal. Qt calls handlers in
    // the order of their connection, so received is filled before the wait can end.
    connections << QObject::connect(feature.get(), &Morvel8LCalibrationFeature::calibrationsReceived, &session,
                                    [&received](const Calibrations& calibrations) { received = calibrations; });
    runOperation(session, feature.get(), &Morvel8LCalibrationFeature::calibrationsReceived, [&feature] { feature->requestCalibrations(); },
                 "reading the calibrations");
    QString text = QStringLiteral("channel  offset       scale\n");
    // The width of -12 aligns the offset to the left, under its heading: -5 is followed by ten
    // blanks of padding and one separating blank before the scale.
    for (size_t c = 0; c < received.offsets.size(); ++c)
        text += QStringLiteral("CH%1      %2 %3\n").arg(c).arg(received.offsets[c], -12).arg(received.scales[c]);
    output.print(calibrationsJson(received), text);
    return 0;
}

// A whole number within [lowest, highest], or UsageError naming where it stands.
int64_t wholeNumber(const QJsonValue& value, int64_t lowest, int64_t highest, const QString& where) {
    const double number = value.toDouble();
    // A double holds whole numbers of 32 bits exactly, so such limits compare without rounding.
    // 5.0 passes as 5, while 5.5 is refused because its floor is 5.
    if (!value.isDouble() || std::floor(number) != number || number < double(lowest) || number > double(highest))
        throw UsageError(QStringLiteral("%1 needs a whole number from %2 to %3").arg(where).arg(lowest).arg(highest));
    return int64_t(number);
}

// The file `calibrate values --json` writes: {"channels": [{"channel": 0, "offset": ..., "scale": ...}, ...]}
// with each of the six channels once.
Calibrations readCalibrationsFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Broken JSON, a document that is not an object and a missing "channels" give an empty array
    // here, and so end in the one message below.
    const QJsonArray channels = document.object().value("channels").toArray();
    if (!document.isObject() || channels.size() != Morvel8LCalibrationFeature::kChannels)
        throw UsageError(QStringLiteral("%1: not a calibrations file: expected {\"channels\": [...]} with the six channels, as "
                                        "'calibrate values --json' writes it")
                             .arg(path));
    Calibrations calibrations;
    // Six entries, each numbered from 0 to 5 and none twice, must cover every channel, so no
    // separate search for a missing one is needed.
    QSet<int64_t> seen;
    for (const QJsonValue& value : channels) {
        const QJsonObject channel = value.toObject();
        const int64_t c = wholeNumber(channel.value("channel"), 0, Morvel8LCalibrationFeature::kChannels - 1, path + ": \"channel\"");
        if (seen.contains(c))
            throw UsageError(QStringLiteral("%1: channel %2 is given twice").arg(path).arg(c));
        seen.insert(c);
        const QString where = QStringLiteral("%1: channel %2").arg(path).arg(c);
        // Stored by channel number, not by position in the file, so the entries may come in any
        // order. The limits given to wholeNumber make the narrowing casts exact.
        calibrations.offsets[size_t(c)] = int32_t(wholeNumber(channel.value("offset"), std::numeric_limits<int32_t>::min(),
                                                               std::numeric_limits<int32_t>::max(), where + " \"offset\""));
        calibrations.scales[size_t(c)] = uint32_t(wholeNumber(channel.value("scale"), 0, std::numeric_limits<uint32_t>::max(), where + " \"scale\""));
    }
    return calibrations;
}

void validateSet(const Invocation& invocation) { readCalibrationsFile(invocation.arguments.value(0)); }

int runSet(const Invocation& invocation, Session& session, Output& output) {
    // Read a second time, as validateSet keeps nothing. A file changed in between goes through the
    // same checks again, still ahead of session.open().
    const Calibrations calibrations = readCalibrationsFile(invocation.arguments.value(0));
    const Device::Ptr device = session.open();
    const auto feature = requireChannelCalibration(session, device);
    runOperation(session, feature.get(), &Morvel8LCalibrationFeature::calibrationsUploaded,
                 [&feature, &calibrations] { feature->uploadCalibrations(calibrations); }, "uploading the calibrations");
    output.print(calibrationsJson(calibrations), QStringLiteral("calibrations of %1 channels uploaded").arg(Morvel8LCalibrationFeature::kChannels));
    return 0;
}

int runReset(const Invocation&, Session& session, Output& output) {
    const Device::Ptr device = session.open();
    const auto feature = requireChannelCalibration(session, device);
    // Unlike the upload, the reset does not wait for a signal of its own; the end of its task is
    // enough. Seeing the resulting values takes a separate 'calibrate values'.
    requireFinished(session, session.runTasks(1, [&feature] { feature->resetCalibrations(); }));
    output.print(QJsonObject{{"reset", true}}, QStringLiteral("calibrations reset"));
    return 0;
}

double voltage(const Invocation& invocation) {
    bool ok = false;
    const QString text = invocation.arguments.value(0);
    // Reads a decimal point whatever the locale: "24.5" passes, "24,5" is refused.
    const double volts = text.toDouble(&ok);
    if (!ok || !std::isfinite(volts) || volts < kLowestVoltage || volts > kHighestVoltage)
        throw UsageError(QStringLiteral("VOLTS needs a voltage from %1 to %2, not '%3'").arg(kLowestVoltage).arg(kHighestVoltage).arg(text));
    return volts;
}

void validateVoltage(const Invocation& invocation) { voltage(invocation); }

int runVoltage(const Invocation& invocation, Session& session, Output& output) {
    const double volts = voltage(invocation);
    const int range = Morvel8LCalibrationFeature::voltageRange(volts);
    const Device::Ptr device = session.open();
    const auto feature = requireChannelCalibration(session, device);
    requireFinished(session, session.runTasks(1, [&feature, range, volts] { feature->setVoltagePoint(0, range, volts); }));
    output.print(QJsonObject{{"volts", volts}, {"range", range}}, QStringLiteral("voltage point set: %1 V (range %2)").arg(volts).arg(range));
    return 0;
}

} // namespace

// Appends the entries in the order in which the help shows them. Values are matched to CommandSpec
// by position: name, arguments, summary, details, least and greatest number of arguments, options,
// longRunning, validate, run. A field added in the middle of that struct would shift the ones
// after it.
void registerCalibrateCommands(std::vector<CommandSpec>& table) {
    table.push_back({"calibrate start", "[--no-wait] [--interval SECONDS]", "run the offset calibration (Morvel-8)",
                     "Starts the recorder's offset calibration and asks for its stage every SECONDS (default 10)\n"
                     "until the last stage, with a progress line on a terminal. --no-wait only starts it.\n"
                     "Ctrl-C stops the waiting (exit 1); the calibration goes on in the recorder.",
                     0, 0,
                     {{"--no-wait", {}, {}, "start the calibration and return"},
                      {"--interval", "SECONDS", {}, "pause between stage questions (0.05 to 600, default 10)"}},
                     true, validateStart, runStart});
    table.push_back({"calibrate signal", "", "emit the sensor calibration signal (Morvel-8)",
                     "Asks the recorder to send its sensor calibration signal.", 0, 0, {}, false, nullptr, runSignal});
    table.push_back({"calibrate values", "", "the channel offsets and scales (Morvel-8L)",
                     "Reads the offset and scale of the six channels. With --json the document is the file that\n"
                     "'calibrate set' takes: {\"channels\": [{\"channel\": 0, \"offset\": ..., \"scale\": ...}, ...]}.",
                     0, 0, {}, false, nullptr, runValues});
    table.push_back({"calibrate set", "FILE", "upload channel offsets and scales (Morvel-8L)",
                     "Uploads the offsets and scales of a calibrations file as 'calibrate values --json' writes it.\n"
                     "A file without all six channels, with a channel twice, or with a value that is not a\n"
                     "whole number in its range (offset -2147483648 to 2147483647, scale 0 to 4294967295) is\n"
                     "refused (exit 2) before anything is connected.",
                     1, 1, {}, false, validateSet, runSet});
    table.push_back({"calibrate reset", "", "reset the channel offsets and scales (Morvel-8L)",
                     "Resets the calibration of all six channels to the recorder's defaults.", 0, 0, {}, false, nullptr, runReset});
    table.push_back({"calibrate voltage", "VOLTS", "set a voltage point of the power monitor (Morvel-8L)",
                     "Tells the recorder that its supply is at VOLTS (1 to 30) now; above 15 V the point belongs\n"
                     "to the upper range.\n\nExample: morvelctl calibrate voltage tcp://192.168.1.20:5513 24.5",
                     1, 1, {}, false, validateVoltage, runVoltage});
}
