/*
 * Keeps the station, network and location texts in three fields of equal width.
 */
#include "device/features/morvel8/mdxfsettings/morvel8nameschunk.h"

#include "device/features/morvel8/mdxfsettings/mdxffields.h"

namespace {
constexpr size_t kNameWidth = 16;
// The order here is the chunk's layout: make and parse both walk this array, so the location code
// starts at byte 32. Reordering it would swap names.
const char* const kKeys[] = {"station_name", "network_name", "location_code"};
}  // namespace

byte_array Morvel8NamesChunk::make(int index, const QMap<QString, QVariant>& values) const {
    requireFirstMdxfInstance(index, "M8NamesChunk");
    ByteWriter writer;
    for (const char* key : kKeys)
        writeMdxfText(writer, values.value(key), kNameWidth);
    return writer.take();
}

void Morvel8NamesChunk::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    for (const char* key : kKeys)
        values.insert(key, readMdxfText(reader, kNameWidth));
}
