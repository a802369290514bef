/*
 * Converts the telnet login and password between the settings map and a chunk of two text fields
 * of width 16 and a zero word.
 */
#include "device/features/morvel8/mdxfsettings/morvel8telnetchunk.h"

#include "device/features/morvel8/mdxfsettings/mdxffields.h"

namespace {
constexpr size_t kTextWidth = 16;
}  // namespace

byte_array Morvel8TelnetChunk::make(int, const QMap<QString, QVariant>& values) const {
    ByteWriter writer;
    writeMdxfText(writer, values.value("telnet/login"), kTextWidth);
    writeMdxfText(writer, values.value("telnet/password"), kTextWidth);
    writer.writeU32(0);  // reserved
    return writer.take();
}

// Fields are read in the order make writes them; the reserved word is left unread.
void Morvel8TelnetChunk::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    values.insert("telnet/login", readMdxfText(reader, kTextWidth));
    values.insert("telnet/password", readMdxfText(reader, kTextWidth));
}
