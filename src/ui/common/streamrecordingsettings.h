#pragma once

#include "device/features/morvel8/datastream/streamrecording.h"

#include <QString>

// The stream recording as the Settings dialog shows it, read from the settings store with the
// dialog's own defaults: a start records what the dialog shows, whether or not its OK was ever
// pressed.
class StreamRecordingSettings {
public:
    static constexpr int kDefaultFileLengthMinutes = 60;

    // Stored "xx" records XX files; anything else, absent included, miniSEED (the dialog's
    // Miniseed button). The folder comes resolved against `workingFolder`.
    static StreamRecording load(const QString& workingFolder);
    // The stored folder as an absolute, clean path: empty stands for the working folder at the
    // time of the start, a relative one lies under it.
    static QString resolveFolder(const QString& stored, const QString& workingFolder);
};
