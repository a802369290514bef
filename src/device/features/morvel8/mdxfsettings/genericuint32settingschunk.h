#pragma once

#include "device/features/morvel8/mdxfsettings/mdxfsettingschunk.h"

#include <QString>

// A chunk holding one u32 value under the key it was built with (the file length, for one).
class GenericUint32SettingsChunk : public MdxfSettingsChunk {
public:
    GenericUint32SettingsChunk(uint32_t id, int version, QString key);

    int instanceCount() const override { return 1; }
    uint32_t chunkId() const override { return id_; }
    int chunkVersion() const override { return version_; }
    byte_array make(int index, const QMap<QString, QVariant>& values) const override;
    void parse(const byte_array& data, QMap<QString, QVariant>& values) const override;

private:
    uint32_t id_;
    int version_;
    QString key_;
};
