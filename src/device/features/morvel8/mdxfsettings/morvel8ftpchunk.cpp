/*
 * Keeps the FTP login and password in two text fields, login first; only their order tells them
 * apart, so make and parse must agree on it.
 */
#include "device/features/morvel8/mdxfsettings/morvel8ftpchunk.h"

#include "device/features/morvel8/mdxfsettings/mdxffields.h"

namespace {
// The same 16 stands in morvel8settingsfields.cpp for both keys; change them together.
constexpr size_t kTextWidth = 16;
}  // namespace

byte_array Morvel8FtpChunk::make(int index, const QMap<QString, QVariant>& values) const {
    requireFirstMdxfInstance(index, "M8FtpChunk");
    ByteWriter writer;
    writeMdxfText(writer, values.value("ftp/login"), kTextWidth);
    writeMdxfText(writer, values.value("ftp/password"), kTextWidth);
    return writer.take();
}

void Morvel8FtpChunk::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    values.insert("ftp/login", readMdxfText(reader, kTextWidth));
    values.insert("ftp/password", readMdxfText(reader, kTextWidth));
}
