#pragma once

#include "dataformats/encoders/encoder.h"
#include "dataformats/encoders/miniseed/miniseedcoder.h"

#include <QFile>
#include <QMap>
#include <QString>
#include <memory>
#include <vector>

// Writes a channel group into one miniSEED file of 512-byte Steim-2 records, one record stream
// per channel, the records of all channels interleaved as they fill.
class MiniseedEncoder : public Encoder {
public:
    static constexpr int kRecordLength = 512;

    MiniseedEncoder();
    ~MiniseedEncoder() override;

    void setFileNameScheme(const QString& scheme) override { scheme_ = scheme; }
    void setOutputDirectory(const QString& directory) override { directory_ = directory; }
    void setChannelGroup(const ChannelGroup::Ptr& group) override { group_ = group; }
    // Codes for records whose source gives none: the recorder's settings.
    void setDefaultCodes(const QString& network, const QString& station) {
        defaultNetwork_ = network;
        defaultStation_ = station;
    }
    void poll() override;
    void finalize() override;
    QString writeError() const override { return writeError_; }

private:
    struct ChannelEntry {
        QString name;
        int rate = 0;
        bool started = false;
        std::shared_ptr<MiniseedCoder> coder;
    };

    ChannelEntry makeEntry(const ChannelBuffer& buffer) const;
    void encodeBuffer(ChannelEntry& entry, ChannelBuffer& buffer);
    void writeRecord(const MiniseedCoder& coder);
    void applyRecordHeader(MiniseedCoder& coder, const ChannelBuffer& buffer) const;
    void newFile();

    QString scheme_;
    QString defaultNetwork_;
    QString defaultStation_;
    QString directory_;
    ChannelGroup::Ptr group_;
    QMap<QString, ChannelEntry> entries_;
    // Per channel index, the buffer last seen there and its entry: a poll comes with every record,
    // and looking every channel up by name each time cost more than encoding. Holding the buffer
    // keeps its address from being reused by another.
    struct KnownChannel {
        ChannelBuffer::Ptr buffer;
        ChannelEntry* entry = nullptr;
    };
    std::vector<KnownChannel> known_;
    QFile file_;
    QString writeError_;
};
