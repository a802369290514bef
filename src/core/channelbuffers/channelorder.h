#pragma once

#include <QMap>
#include <QString>

// Preferred display and file order of a station's channels: channel name -> position.
class ChannelOrder {
public:
    virtual ~ChannelOrder() = default;

    void setPosition(int position, const QString& name) { positions_[name] = position; }
    // The name's position, or -1 when it has none. A stream channel code that has no position of
    // its own takes that of its component: settings often name a channel by its orientation
    // ("Z") while the stream carries the full code ("HHZ").
    int position(const QString& name) const;
    // True only when both names have positions and a's is smaller.
    bool lessThan(const QString& a, const QString& b) const;
    void clear() { positions_.clear(); }
    bool isEmpty() const { return positions_.isEmpty(); }

private:
    QMap<QString, int> positions_;
};
