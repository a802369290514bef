// firmware gps
#include "commandsupport.h"
#include "progressbar.h"

#include "device/features/morvel8/calibrationfeature.h"
#include "device/features/morvel8/gpsfirmwarefiles.h"

#include <QFileInfo>
#include <QJsonObject>
#include <algorithm>
#include <optional>

namespace {

// Refuses what the recorder's GPS receiver must never get, before anything is connected.
qint64 checkImage(int image, const QString& path) {
    // The label follows the image number, so image 1 is reported as FW1 and image 2 as FW2,
    // matching the argument names in the usage line.
    const QString name = QStringLiteral("FW%1").arg(image);
    const QFileInfo info(path);
    if (!info.exists())
        throw UsageError(QStringLiteral("%1: no such file: %2").arg(name, path));
    if (!info.isFile() || !info.isReadable())
        throw UsageError(QStringLiteral("%1: not a readable file: %2").arg(name, path));
    if (info.size() < 1)
        throw UsageError(QStringLiteral("%1: empty file: %2").arg(name, path));
    // The size limit is inclusive: an image of exactly kLargestFirmwareImage bytes passes, one
    // byte more is refused.
    if (info.size() > CalibrationFeature::kLargestFirmwareImage)
        throw UsageError(QStringLiteral("%1: %2 is %3 bytes; a GPS firmware image has at most %4")
                             .arg(name, path)
                             .arg(info.size())
                             .arg(CalibrationFeature::kLargestFirmwareImage));
    if (!path.endsWith(GpsFirmwareFiles::suffixOf(image), Qt::CaseInsensitive))
        throw UsageError(QStringLiteral("%1: %2 is not a *%3 file").arg(name, path, GpsFirmwareFiles::suffixOf(image)));
    return info.size();
}

// Each file has to pass on its own before the two are compared. The order matters because
// canonicalFilePath() is empty for a file that does not exist, so two missing files would
// otherwise be reported as the same file.
void checkImages(const QString& firmware1, const QString& firmware2) {
    checkImage(1, firmware1);
    checkImage(2, firmware2);
    // Canonical paths resolve symbolic links and "..", so a link named b.fw2 that points to a.fw1
    // is caught although both names carry the right suffix.
    if (QFileInfo(firmware1).canonicalFilePath() == QFileInfo(firmware2).canonicalFilePath())
        throw UsageError(QStringLiteral("FW1 and FW2 are the same file: %1").arg(firmware1));
}

void validateGps(const Invocation& invocation) { checkImages(invocation.arguments.value(0), invocation.arguments.value(1)); }

int runGps(const Invocation& invocation, Session& session, Output& output) {
    const QString firmware1 = invocation.arguments.value(0);
    const QString firmware2 = invocation.arguments.value(1);
    // The check runs here before session.open(), so a bad file ends in a UsageError with no line
    // opened to the recorder.
    checkImages(firmware1, firmware2);
    // The sizes are read once, ahead of the upload. They form the progress total and are the byte
    // counts reported at the end.
    const qint64 size1 = QFileInfo(firmware1).size();
    const qint64 size2 = QFileInfo(firmware2).size();
    const Device::Ptr device = session.open();
    const auto feature = device->featureAs<CalibrationFeature>("calibration");
    if (!feature)
        throw CommandFailure(QStringLiteral("%1: the recorder (type %2) has no GPS firmware upload (a Morvel-8 feature)")
                                 .arg(session.address())
                                 .arg(device->type()));

    ProgressBar bar(ProgressBar::Unit::Bytes);
    QString lastMessage;
    // An unset value means that no finished signal has arrived, which the wait below must tell
    // apart from a reported false.
    std::optional<bool> success;
    // The handlers write into the locals above by reference, so none of them may run once runGps
    // has returned. With the session as context object, a signal emitted on another thread is
    // queued to the session's thread, and the locals need no lock.
    Connections connections;
    connections << QObject::connect(feature.get(), &CalibrationFeature::gpsFirmwareUpdateMessage, &session,
                                    [&lastMessage](const QString& message) { lastMessage = message; });
    connections << QObject::connect(feature.get(), &CalibrationFeature::gpsFirmwareUpdateProgress, &session,
                                    [&](int image, int sent, int) {
                                        // Both images share one bar. With sizes 1000 and 500,
                                        // image 1 with 1024 sent is capped to 1000 of 1500, and
                                        // image 2 with 256 sent gives 256 + 1000 = 1256 of 1500.
                                        const qint64 done = std::min<qint64>(sent, image == 1 ? size1 : size2) + (image == 2 ? size1 : 0);
                                        bar.update(done, size1 + size2, QStringLiteral("file #%1").arg(image));
                                    });
    // Setting the flag is not enough: waitUntil() tests its condition again only after its event
    // loop has quit, which wake() brings about.
    connections << QObject::connect(feature.get(), &CalibrationFeature::gpsFirmwareUpdateFinished, &session, [&](bool ok) {
        success = ok;
        session.wake();
    });
    try {
        // Both images go up in a single task, hence the count of 1.
        session.issue(1, [&] { feature->updateGpsFirmware(firmware1, firmware2); });
        // The end of the task is accepted as well as the finished signal, so a task that ends
        // without a verdict does not leave the command waiting.
        requireFinished(session, session.waitUntil([&] { return success.has_value() || session.allTasksEnded(); }));
    } catch (const CommandFailure&) {
        // The bar's line is cleared before the error is printed, since both may share one
        // terminal.
        bar.finish();
        // The feature's own account says how far the images got.
        if (!lastMessage.isEmpty() && lastMessage != QLatin1String("Done"))
            throw CommandFailure(QStringLiteral("%1: %2").arg(session.address(), lastMessage));
        throw;
    }
    // The bar draws on standard output too, so it has to be gone before the result is printed
    // there.
    bar.finish();
    if (!success.value_or(false))
        throw CommandFailure(QStringLiteral("%1: %2").arg(session.address(), lastMessage.isEmpty() ? QStringLiteral("GPS firmware update failed") : lastMessage));
    output.print(QJsonObject{{"firmware1", QJsonObject{{"file", firmware1}, {"bytes", size1}}},
                             {"firmware2", QJsonObject{{"file", firmware2}, {"bytes", size2}}},
                             {"done", true}},
                 QStringLiteral("GPS firmware uploaded: %1 (%2 bytes), %3 (%4 bytes)").arg(firmware1).arg(size1).arg(firmware2).arg(size2));
    return 0;
}

} // namespace

// The help text spells out the size limit and the suffixes as plain words. A change to
// kLargestFirmwareImage or to GpsFirmwareFiles::suffixOf() has to be repeated here by hand.
void registerFirmwareCommand(std::vector<CommandSpec>& table) {
    table.push_back({"firmware gps", "FW1 FW2", "upload the GPS receiver's two firmware images (Morvel-8)",
                     "Uploads the two firmware images of the recorder's GPS receiver (*.fw1, then *.fw2) in\n"
                     "256-byte pieces, with a progress bar on a terminal. A missing, unreadable or empty file, one\n"
                     "larger than 4 MiB, FW1 not named *.fw1 or FW2 not named *.fw2, or one file given as both,\n"
                     "is refused (exit 2) before anything is connected. An upload that\n"
                     "fails part way ends with exit 1 and says how far it got: the receiver then holds a partial\n"
                     "image and the upload must be run again.\n\n"
                     "Example: morvelctl firmware gps tcp://192.168.1.20:5513 receiver.fw1 receiver.fw2",
                     2, 2, {}, true, validateGps, runGps});
}
