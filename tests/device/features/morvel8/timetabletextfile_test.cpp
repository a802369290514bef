#include "device/features/morvel8/timetabletextfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

QDateTime utc(const char* text) { return QDateTime::fromString(text, Qt::ISODate); }

TEST(TimetableTextFile, WritesOneSortedObjectPerKnownActionAndReadsItBack) {
    const Timetable timetable{{utc("2020-01-01T00:00:00Z"), TimetableEntry::Start, 500, {1, 2, 3, 4, 5, 6}},
                              {utc("2020-01-02T06:30:00Z"), TimetableEntry::DailyStop, 0, {}},
                              {utc("2020-01-03T00:00:00Z"), 0, 0, {}}};
    const QByteArray text = TimetableTextFile::write(timetable);
    EXPECT_TRUE(text.contains("\n    {\n")) << text.toStdString(); // indented
    const QJsonArray array = QJsonDocument::fromJson(text).array();
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array[0].toObject().keys(), (QStringList{"frequency", "gain0", "gain1", "gain2", "gain3", "gain4", "gain5", "start", "type"}));
    EXPECT_EQ(array[0]["start"].toString(), "2020-01-01T00:00:00Z");
    EXPECT_EQ(array[0]["type"].toString(), "start");
    EXPECT_EQ(array[1].toObject().keys(), (QStringList{"start", "type"}));
    EXPECT_EQ(array[1]["type"].toString(), "daily_stop");

    const auto read = TimetableTextFile::read(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, timetable.mid(0, 2));
}

TEST(TimetableTextFile, ReadingFillsDefaultsAndSkipsWhatItDoesNotKnow) {
    const auto read = TimetableTextFile::read(R"([
        {"type": "daily_start", "start": "2021-05-01T12:00:00Z", "frequency": "fast", "gain2": 4},
        {"type": "pause", "start": "2021-05-01T13:00:00Z"},
        7,
        {"type": "stop", "start": "2021-05-01T14:00:00Z", "frequency": 250}
    ])");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2);
    EXPECT_EQ((*read)[0], (TimetableEntry{utc("2021-05-01T12:00:00Z"), TimetableEntry::DailyStart, 100, {0, 1, 4, 1, 1, 1}}));
    EXPECT_EQ((*read)[1], (TimetableEntry{utc("2021-05-01T14:00:00Z"), TimetableEntry::Stop, 0, {}}));

    for (const char* notAList : {R"({"type": "start"})", "", "[{"})
        EXPECT_FALSE(TimetableTextFile::read(notAList)) << notAList;
}

} // namespace
