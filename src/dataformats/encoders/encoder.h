#pragma once

#include "core/channelbuffers/channelbuffer.h"

#include <QString>

// A file writer that drains the buffers of one channel group. Handlers, sinks and views drive
// every file format through this interface: set the name scheme, directory and group, then call
// poll() whenever new samples arrived and finalize() once at the end.
class Encoder {
public:
    virtual ~Encoder() = default;

    // File name template with ${YEAR} ${MONTH} ${DAY} ${HOUR} ${MINUTE} ${SECOND} ${STATION};
    // "/" names subdirectories. Empty selects the format's default name.
    virtual void setFileNameScheme(const QString& scheme) = 0;
    virtual void setOutputDirectory(const QString& directory) = 0;
    virtual void setChannelGroup(const ChannelGroup::Ptr& group) = 0;
    // Writes whatever the group's buffers hold.
    virtual void poll() = 0;
    // Writes out everything pending and closes the file.
    virtual void finalize() = 0;
};
