#pragma once

// Reads an XX file back, field by field from its published layout, so that tests can compare what
// a recording holds with what was sent.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

struct XxFileContents {
    int year = 0, month = 0, day = 0;
    QString station;
    double samplePeriod = 0;
    double timeOfDay = 0; // seconds since midnight of the first sample
    QVector<QString> channels;
    QVector<QVector<int32_t>> samples; // per channel
};

// Nothing when the file is missing or its size does not fit the layout.
inline std::optional<XxFileContents> readXxFile(const QString& path) {
    static_assert(std::endian::native == std::endian::little);
    constexpr int kHeader = 120, kChannelRecord = 72;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const auto u16 = [&](int at) {
        uint16_t v;
        std::memcpy(&v, bytes.constData() + at, 2);
        return v;
    };
    const auto f64 = [&](int at) {
        double v;
        std::memcpy(&v, bytes.constData() + at, 8);
        return v;
    };
    const auto text = [&](int at, int width) { return QString::fromUtf8(bytes.mid(at, width).constData(), qstrnlen(bytes.constData() + at, width)); };
    if (bytes.size() < kHeader)
        return std::nullopt;
    XxFileContents out;
    const int channels = u16(0);
    const int dataStart = kHeader + channels * kChannelRecord;
    if (channels == 0 || bytes.size() < dataStart || (bytes.size() - dataStart) % (4 * channels) != 0)
        return std::nullopt;
    out.day = u16(6);
    out.month = u16(8);
    out.year = u16(10);
    out.station = text(32, 16);
    out.samplePeriod = f64(48);
    out.timeOfDay = f64(56);
    for (int c = 0; c < channels; ++c)
        out.channels.append(text(kHeader + c * kChannelRecord + 8, 24));
    out.samples.resize(channels);
    const int frames = (bytes.size() - dataStart) / (4 * channels);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            int32_t v;
            std::memcpy(&v, bytes.constData() + dataStart + (f * channels + c) * 4, 4);
            out.samples[c].append(v);
        }
    return out;
}
