#pragma once

#include "device/features/common/downloadnames.h"
#include "device/features/common/filedatasink.h"

#include <QString>
#include <cstdint>
#include <memory>

class Device;

// The format an operator picks for downloaded recordings.
enum class DownloadFormat { Miniseed, Xx, Raw };

// How one recorder file is fetched and written: raw under a local file name, or converted through
// the recorder's stream handler by a miniSEED or XX encoder with a file name scheme. The choice
// the file browser makes, shared with the command-line client.
struct FileTransferPlan {
    enum class Kind { Raw, Miniseed, Xx };

    Kind kind = Kind::Raw;
    // Raw transfers: the local file name (the recorder's name, made safe, plus any suffix).
    QString localFileName;
    // Converted transfers: the encoder's file name scheme, extension included.
    QString fileNameScheme;

    // Chooses by format, file name and device type; writes the browser's debug records.
    static FileTransferPlan choose(DownloadFormat format, const QString& fileName, uint32_t deviceType, uint32_t serial,
                                   bool appendStationId);

    // "_" and the serial number as eight lower-case hexadecimal digits.
    static QString stationSuffix(uint32_t serial);
    // The path with empty parts dropped and one "/" in front.
    static QString normalizedPath(const QString& path);
    // A directory entry's path: "/" + name at the root, directory + "/" + name elsewhere.
    static QString childPath(const QString& directory, const QString& name);
    // The part after the last "/".
    static QString fileNameOf(const QString& path);
    // Why an entry of a recorder's listing is not fetched, or an empty string: a name that is
    // not one name ("." or "..", or one with "/" or a zero byte in it) would lead elsewhere on
    // the recorder and, once saved, elsewhere on this computer.
    static QString refusedName(const QString& name);

    // The sink that writes the file into `targetDirectory`, complete or not at all. A raw file
    // replaces a local file of its name only with `replaceExisting`; converted files, named from
    // their data, are placed by `names` (a fresh set that refuses existing files when null).
    // Throws morvel_control_error when the output cannot be opened or the device type has no
    // stream handler to convert with.
    FileDataSink::Ptr createSink(const QString& targetDirectory, uint64_t expectedSize, const std::shared_ptr<Device>& device,
                                 const DownloadNames::Ptr& names = nullptr, bool replaceExisting = false) const;
};
