#include "device/features/common/filetransferplan.h"

#include "device/features/common/genericsetupfeature.h"

#include "common/errors.h"
#include "common/safefilename.h"
#include "dataformats/encoders/miniseed/miniseedencoder.h"
#include "dataformats/encoders/xx/xxencoder.h"
#include "device/device.h"
#include "device/features/common/genericfiledatasink.h"
#include "device/features/morvel18/datastream/morvel18streamhandler.h"
#include "device/features/morvel8/datastream/morvel8streamhandler.h"
#include "device/features/morvel8/mftp/rawfilesink.h"
#include "device/features/morvel8/morvel8settingsfeature.h"
#include "log.h"

#include <QDir>
#include <QObject>

namespace {

// Matched exactly, case included: "LOG" is treated like any other file.
const QString kRecorderLogName = QStringLiteral("log");
const QString kScheme = QStringLiteral("${YEAR}.${MONTH}.${DAY}.${HOUR}.${MINUTE}.${SECOND}.${STATION}");

bool isMorvel8(uint32_t type) { return type == 202 || type == 203 || type == 204; }

} // namespace

// Zero-padded to a fixed width: serial 0x1A2B gives "_00001a2b".
QString FileTransferPlan::stationSuffix(uint32_t serial) { return QStringLiteral("_%1").arg(serial, 8, 16, QLatin1Char('0')); }

// "a//b/" becomes "/a/b", and an empty path becomes "/".
QString FileTransferPlan::normalizedPath(const QString& path) {
    return "/" + path.split('/', Qt::SkipEmptyParts).join('/');
}

QString FileTransferPlan::childPath(const QString& directory, const QString& name) {
    return directory.endsWith('/') ? directory + name : directory + "/" + name;
}

// Without a "/" lastIndexOf() gives -1, so mid(0) returns the whole name; a path ending in "/"
// gives an empty one.
QString FileTransferPlan::fileNameOf(const QString& path) { return path.mid(path.lastIndexOf('/') + 1); }

QString FileTransferPlan::refusedName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QObject::tr("not a file name");
    if (name.contains('/'))
        return QObject::tr("a name with \"/\" would lead out of its directory");
    if (name.contains(QChar(0)))
        return QObject::tr("a name with a zero byte cannot be saved");
    return {};
}

FileTransferPlan FileTransferPlan::choose(DownloadFormat format, const QString& fileName, uint32_t deviceType, uint32_t serial,
                                          bool appendStationId) {
    FileTransferPlan plan;
    const QString suffix = appendStationId ? stationSuffix(serial) : QString();
    // The name comes from the recorder: it must not lead out of the target directory.
    const QString safeName = safeFileNamePart(fileName);
    // The log is caught here whatever format was picked, so it never reaches an encoder. On a
    // Morvel-8 it takes the station suffix like the other files; elsewhere it keeps its plain
    // name.
    if (format == DownloadFormat::Miniseed || fileName == kRecorderLogName) {
        LOG(DEBUG) << "Device type: " << deviceType;
        if (isMorvel8(deviceType)) {
            // A Morvel-8 stores miniSEED already: its files are fetched as they are.
            LOG(DEBUG) << "Raw transfer (misc)";
            plan.kind = Kind::Raw;
            plan.localFileName = safeName + suffix;
        } else if (fileName == kRecorderLogName) {
            LOG(DEBUG) << "Raw transfer (log)";
            plan.kind = Kind::Raw;
            plan.localFileName = safeName;
        } else {
            plan.kind = Kind::Miniseed;
            plan.fileNameScheme = kScheme + suffix + ".mseed";
        }
    } else if (format == DownloadFormat::Xx) {
        LOG(DEBUG) << "XX transfer";
        plan.kind = Kind::Xx;
        plan.fileNameScheme = kScheme + suffix + ".xx";
    } else {
        LOG(DEBUG) << "Raw transfer";
        plan.kind = Kind::Raw;
        plan.localFileName = safeName;
    }
    return plan;
}

FileDataSink::Ptr FileTransferPlan::createSink(const QString& targetDirectory, uint64_t expectedSize, const std::shared_ptr<Device>& device,
                                               const DownloadNames::Ptr& names, bool replaceExisting) const {
    if (kind == Kind::Raw)
        return std::make_shared<RawFileSink>(targetDirectory + QDir::separator() + localFileName, expectedSize, replaceExisting);

    std::shared_ptr<Encoder> encoder;
    if (kind == Kind::Xx)
        encoder = std::make_shared<XxEncoder>();
    else
        encoder = std::make_shared<MiniseedEncoder>();
    encoder->setFileNameScheme(fileNameScheme);

    // Codes the recordings do not carry come from the recorder's settings, when they were read.
    const auto setup = device ? device->featureAs<GenericSetupFeature>("settings") : nullptr;
    const QMap<QString, QVariant> settings = setup ? setup->values() : QMap<QString, QVariant>();
    if (auto miniseed = std::dynamic_pointer_cast<MiniseedEncoder>(encoder))
        miniseed->setDefaultCodes(settings.value("network_name").toString().trimmed(), settings.value("station_name").toString().trimmed());

    std::shared_ptr<GenericStreamHandler> handler;
    const uint32_t type = device ? device->type() : 0;
    if (isMorvel8(type) || type == 210) {
        handler = std::make_shared<Morvel8StreamHandler>();
    } else if (type == 18) {
        auto morvel18 = std::make_shared<Morvel18StreamHandler>();
        morvel18->setCodes(settings.value("station_name").toString(), settings.value("channel[0]/name").toString());
        handler = morvel18;
    } else
        throwError<format_error>(QStringLiteral("No converter for recordings of device type %1").arg(type));

    auto sink = std::make_shared<GenericFileDataSink>(handler, expectedSize);
    encoder->setOutputDirectory(sink->stageInto(targetDirectory, {encoder}, names));
    auto group = std::make_shared<ChannelGroup>();
    encoder->setChannelGroup(group);
    handler->addGroup(group);
    handler->addEncoder(encoder);
    if (auto settings = device->featureAs<Morvel8SettingsFeature>("settings"))
        group->setOrder(settings->channelOrder());
    return sink;
}
