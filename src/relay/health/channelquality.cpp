#include "relay/health/channelquality.h"

#include <algorithm>
#include <cmath>

namespace pt = boost::posix_time;

void ChannelQuality::startDay(Time day) {
    if (today_ == day.date())
        return;
    today_ = day.date();
    gaps_ = 0;
    overlaps_ = 0;
    gapLength_ = Duration();
    overlapLength_ = Duration();
}

void ChannelQuality::add(Time start, Time end, double rate, Time arrival, std::optional<int> timingQuality) {
    const Duration tolerance = rate > 0 ? pt::microseconds(std::llround(0.5e6 / rate)) : Duration();
    startDay(start);
    if (!spans_.empty()) {
        const Time last = spans_.back().to;
        if (start > last + tolerance) {
            ++gaps_;
            gapLength_ += start - last;
            newGaps_.push_back({last, start});
        }
    }
    // What the record takes twice is what the spans already hold of it (a late record that fills
    // a gap takes nothing twice).
    Duration twice;
    for (auto span = spans_.rbegin(); span != spans_.rend() && span->to > start; ++span) {
        const Time a = std::max(span->from, start);
        const Time b = std::min(span->to, end);
        if (b > a)
            twice += b - a;
    }
    if (twice > tolerance) {
        ++overlaps_;
        overlapLength_ += twice;
    }
    merge({start, end}, tolerance);
    if (firstStart_.is_not_a_date_time() || start < firstStart_)
        firstStart_ = start;
    if (newestEnd_.is_not_a_date_time() || end > newestEnd_) {
        newestEnd_ = end;
        arrivalDelay_ = arrival - end;
    }
    if (timingQuality)
        timingQuality_ = timingQuality;
    ++records_;
    // A day and an hour of spans are all the figures look at.
    while (!spans_.empty() && spans_.front().to < arrival - pt::hours(25))
        spans_.pop_front();
}

void ChannelQuality::merge(Span span, Duration tolerance) {
    // Records come in time order nearly always: the newest span takes them.
    auto at = spans_.end();
    while (at != spans_.begin() && std::prev(at)->from > span.to)
        --at;
    at = spans_.insert(at, span);
    // Join with what it touches on either side.
    while (at != spans_.begin() && std::prev(at)->to + tolerance >= at->from) {
        auto before = std::prev(at);
        before->to = std::max(before->to, at->to);
        before->from = std::min(before->from, at->from);
        at = std::prev(spans_.erase(at));
    }
    while (std::next(at) != spans_.end() && std::next(at)->from <= at->to + tolerance) {
        at->to = std::max(at->to, std::next(at)->to);
        spans_.erase(std::next(at));
    }
}

double ChannelQuality::coveredPercent(Time now, Duration window) const {
    // What the relay has not seen (before it started) is neither there nor missing.
    if (firstStart_.is_not_a_date_time() || now <= firstStart_)
        return 0;
    const Time from = std::max(now - window, firstStart_);
    window = now - from;
    Duration covered;
    for (const Span& span : spans_) {
        const Time a = std::max(span.from, from);
        const Time b = std::min(span.to, now);
        if (b > a)
            covered += b - a;
    }
    return 100.0 * double(covered.total_microseconds()) / double(window.total_microseconds());
}

ChannelQuality::Figures ChannelQuality::figures(Time now) const {
    Figures f;
    f.newestEnd = newestEnd_;
    f.arrivalDelay = arrivalDelay_;
    f.availabilityHour = coveredPercent(now, pt::hours(1));
    f.availabilityDay = coveredPercent(now, pt::hours(24));
    const bool today = today_ == now.date();
    f.gapsToday = today ? gaps_ : 0;
    f.gapLengthToday = today ? gapLength_ : Duration();
    f.overlapsToday = today ? overlaps_ : 0;
    f.overlapLengthToday = today ? overlapLength_ : Duration();
    f.timingQuality = timingQuality_;
    f.records = records_;
    return f;
}

std::vector<ChannelQuality::Break> ChannelQuality::takeNewGaps() { return std::exchange(newGaps_, {}); }
