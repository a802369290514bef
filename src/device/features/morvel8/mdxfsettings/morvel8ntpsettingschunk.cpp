/*
 * Carries the NTP server as a text field of 28 bytes behind one reserved word.
 */
#include "device/features/morvel8/mdxfsettings/morvel8ntpsettingschunk.h"

#include "device/features/morvel8/mdxfsettings/mdxffields.h"

namespace {
// Morvel8NtpSettingsChunk_v2 fills the same key from a wider field, so with both chunks in a
// container the later one sets the server.
constexpr size_t kServerWidth = 28;
}  // namespace

byte_array Morvel8NtpSettingsChunk::make(int, const QMap<QString, QVariant>& values) const {
    ByteWriter writer;
    writer.writeU32(0);  // reserved
    writeMdxfText(writer, values.value("ethernet/ntp_server"), kServerWidth);
    return writer.take();
}

void Morvel8NtpSettingsChunk::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    reader.skip(4);
    values.insert("ethernet/ntp_server", readMdxfText(reader, kServerWidth));
}
