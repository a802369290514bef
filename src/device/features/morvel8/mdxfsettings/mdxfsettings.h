#pragma once

#include "common/bytes.h"
#include "device/features/morvel8/mdxfsettings/mdxfsettingschunk.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

// A Morvel-8 recorder's settings: a key/value map bound to a list of chunk definitions, turned into
// an MDXF settings container and back. Does not lock; its owner serialises access.
class MdxfSettings {
public:
    using Ptr = std::shared_ptr<MdxfSettings>;

    MdxfSettings() = default;
    virtual ~MdxfSettings() = default;

    // Definitions for one id in several versions may coexist; a chunk read goes to the first one
    // registered with its id and version.
    void addChunkDefinition(MdxfSettingsChunk::Ptr definition);

    // An invalid QVariant when the key is absent.
    QVariant value(const QString& key) const { return values_.value(key); }
    void setValue(const QString& key, const QVariant& value) { values_.insert(key, value); }
    const QMap<QString, QVariant>& values() const { return values_; }

    // Merges a container received from the recorder into the values: keys it does not carry keep
    // their values. False when the container does not start with the version chunk. Chunk data
    // shorter than its definition's layout throws StreamEndException.
    bool parse(const byte_array& data);
    // One chunk per instance of every definition, in registration order.
    byte_array build() const;

private:
    const MdxfSettingsChunk* findDefinition(uint32_t id, int version) const;

    QMap<QString, QVariant> values_;
    std::vector<MdxfSettingsChunk::Ptr> definitions_;
};
