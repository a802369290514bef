/*
 * Carries the NTP server like Morvel8NtpSettingsChunk, but in a wider text field.
 */
#include "device/features/morvel8/mdxfsettings/morvel8ntpsettingschunk_v2.h"

#include "device/features/morvel8/mdxfsettings/mdxffields.h"

namespace {
constexpr size_t kServerWidth = 128;
}  // namespace

byte_array Morvel8NtpSettingsChunk_v2::make(int, const QMap<QString, QVariant>& values) const {
    ByteWriter writer;
    writer.writeU32(0);  // reserved
    writeMdxfText(writer, values.value("ethernet/ntp_server"), kServerWidth);
    return writer.take();
}

void Morvel8NtpSettingsChunk_v2::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    reader.skip(4);
    values.insert("ethernet/ntp_server", readMdxfText(reader, kServerWidth));
}
