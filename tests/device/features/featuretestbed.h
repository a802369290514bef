#pragma once

#include "device/device.h"
#include "io/reactor.h"
#include "support/fakeline.h"

#include <chrono>
#include <memory>
#include <vector>

// A device on a reactor over an in-memory line, with one feature installed; the line's responder
// plays the recorder. Short time-outs keep silent-recorder cases quick.
template <class F>
class FeatureTestbed {
public:
    explicit FeatureTestbed(std::shared_ptr<F> feature,
                            ReactorTiming timing = {std::chrono::milliseconds(60), std::chrono::milliseconds(60),
                                                    std::chrono::milliseconds(100)})
        : reactor(std::make_shared<Reactor>(timing)), line(std::make_shared<FakeLine>("tcp://127.0.0.1:5513")),
          device(std::make_shared<Device>(line->id(), reactor)), feature(std::move(feature)) {
        this->feature->setDevice(device);
        device->addFeature(this->feature);
        reactor->addLine(line);
        reactor->start();
    }
    ~FeatureTestbed() { reactor->stop(); }
    FeatureTestbed(const FeatureTestbed&) = delete;
    FeatureTestbed& operator=(const FeatureTestbed&) = delete;

    void respond(FakeLine::Responder responder) { line->setResponder(std::move(responder)); }

    // The requests sent, as frames: received payloads carry the wire padding, frames compare
    // with what the factory builds.
    std::vector<byte_array> sentFrames() const {
        std::vector<byte_array> frames;
        for (const auto& r : line->requests())
            frames.push_back(r.serialize());
        return frames;
    }

    Reactor::Ptr reactor;
    std::shared_ptr<FakeLine> line;
    Device::Ptr device;
    std::shared_ptr<F> feature;
};
