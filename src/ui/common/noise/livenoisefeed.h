#pragma once

#include "core/noise/livenoisehistory.h"
#include "dataformats/encoders/encoder.h"

#include <memory>

// Hands a live stream's samples to a noise history: fed by the stream handler like a file
// encoder, on the stream's thread, it drains its own group's buffers after every record.
class LiveNoiseFeed : public Encoder {
public:
    explicit LiveNoiseFeed(std::shared_ptr<LiveNoiseHistory> history) : history_(std::move(history)) {}

    void setFileNameScheme(const QString&) override {}
    void setOutputDirectory(const QString&) override {}
    void setChannelGroup(const ChannelGroup::Ptr& group) override { group_ = group; }
    void poll() override;
    void finalize() override {}

private:
    const std::shared_ptr<LiveNoiseHistory> history_;
    ChannelGroup::Ptr group_;
};
