#pragma once

#include "common/bytes.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>

// Definition of one kind of settings chunk: converts between its chunk data and entries of the
// settings value map. A key missing from the map reads as an invalid QVariant, that is 0, false,
// empty text or an invalid date and time.
class MdxfSettingsChunk {
public:
    using Ptr = std::shared_ptr<MdxfSettingsChunk>;

    virtual ~MdxfSettingsChunk() = default;

    // How many chunks this definition emits when settings are built.
    virtual int instanceCount() const = 0;
    virtual uint32_t chunkId() const = 0;
    virtual int chunkVersion() const = 0;
    // The data of instance `index`, taken from the values.
    virtual byte_array make(int index, const QMap<QString, QVariant>& values) const = 0;
    // Decodes one chunk's data into the values, replacing the keys it carries. Data shorter than the
    // layout throws StreamEndException, keeping the keys decoded up to that point.
    virtual void parse(const byte_array& data, QMap<QString, QVariant>& values) const = 0;
};
