#pragma once

#include "core/channelbuffers/channelgroup.h"

#include <QString>

// A file writer that drains the buffers of one channel group: what handlers, sinks and views
// drive every file encoder through.
class Encoder {
public:
    virtual ~Encoder() = default;

    // File name template; empty means the encoder's default name.
    virtual void setFileNameScheme(const QString& scheme) = 0;
    virtual void setOutputDirectory(const QString& directory) = 0;
    // The group whose buffers the encoder drains.
    virtual void setChannelGroup(const ChannelGroup::Ptr& group) = 0;
    // Writes whatever the group's buffers hold.
    virtual void poll() = 0;
    // Writes out everything pending and closes the file.
    virtual void finalize() = 0;
    // Why a write, flush or close of an output file failed; empty while none did.
    virtual QString writeError() const { return {}; }
    // The file being written (its final name); empty when none is.
    virtual QString currentFile() const { return {}; }
};
