#pragma once

#include "device/features/morvel8/timetable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The timetable text file the timetable editor saves and loads (names ending in ".timetable.txt"):
// an indented UTF-8 JSON array with one object per action, keys in alphabetical order.
namespace TimetableTextFile {

inline constexpr const char* kSuffix = ".timetable.txt";

// The "type" names of the four action types; empty for other types, which are not written.
QString typeName(int type);

// Entries of types other than the four are left out.
QByteArray write(const Timetable& timetable);
// Empty when the text is not a JSON array ("Unable to parse timetable"). Elements that are not
// objects, and objects of no known "type", are skipped; a missing or non-numeric "frequency"
// reads as 100, "gain0" as 0 and "gain1" to "gain5" as 1.
std::optional<Timetable> read(const QByteArray& text);
// What in a readable file would not reach the recorder as written, one text per fault, naming the
// action by its position: a "start" that is missing, invalid or without a time zone (the file is
// UTC), a frequency that is fractional or not one the recorder records at, a gain code outside 0 to
// 6 (0 and 1 for channel 5). Empty when the file can be used.
QStringList problems(const QByteArray& text);

} // namespace TimetableTextFile
