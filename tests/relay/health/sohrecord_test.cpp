// The relay's own records as the reference library and the archive's header reader see them.
#include "relay/health/sohrecord.h"

#include "dataformats/miniseedrecordheader.h"
#include "support/libmseedpeer.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

namespace pt = boost::posix_time;

namespace {

// Ten seconds before midnight, so that the records with longer periods end on the next day.
const pt::ptime kStart(boost::gregorian::date(2027, 1, 4), pt::hours(23) + pt::minutes(59) + pt::seconds(50));
const sohrecord::Codes kCodes{"XX", "ALP01", "", "VEP"};

// The time between two samples and the rate expected back, its reciprocal: 10 s gives 0.1 Hz.
struct Period {
    int seconds;
    double rate;
};

class IntegerRecords : public testing::TestWithParam<Period> {};

TEST_P(IntegerRecords, ReadBackWithTheirRateTimeAndValues) {
    // Negative, zero and the largest 32-bit value, with a jump of 2147483647 between the last two,
    // must all come back unchanged.
    const std::vector<int32_t> values{12800, 12799, -5, 0, 2147483647};
    const auto record = sohrecord::integers(kCodes, kStart, GetParam().seconds, values, 7);
    libmseedpeer::Record read;
    ASSERT_TRUE(libmseedpeer::unpack(record, read));
    EXPECT_EQ(read.encoding, DE_INT32);
    EXPECT_DOUBLE_EQ(read.rate, GetParam().rate);
    EXPECT_EQ(read.samples, values);
    EXPECT_EQ(read.sequence, 7);
    EXPECT_EQ(read.station, "ALP01");
    EXPECT_EQ(read.channel, "VEP");
    // The library counts time in ticks since 1970, HPTMODULUS of them to a second.
    EXPECT_EQ(read.start, hptime_t((kStart - pt::ptime(boost::gregorian::date(1970, 1, 1))).total_seconds()) * HPTMODULUS);
    const auto header = MiniseedRecordHeader::read(record);
    EXPECT_TRUE(header.isData());
    // The end lies one period after the last sample: five samples 10 s apart from 23:59:50 end at
    // 00:00:40.
    EXPECT_EQ(header.end(), kStart + pt::seconds(5 * GetParam().seconds));
}

INSTANTIATE_TEST_SUITE_P(Periods, IntegerRecords, testing::Values(Period{1, 1.0}, Period{10, 0.1}, Period{3600, 1.0 / 3600}));

// Five values too many are left out without an error, so a caller with more than kIntegers values
// has to split them over several records.
TEST(SohRecord, AFullRecordHoldsItsShareAndNoMore) {
    std::vector<int32_t> values(sohrecord::kIntegers + 5, 1);
    libmseedpeer::Record read;
    ASSERT_TRUE(libmseedpeer::unpack(sohrecord::integers(kCodes, kStart, 10, values, 1), read));
    EXPECT_EQ(read.samples.size(), sohrecord::kIntegers);
}

// The rate is 0, so the end equals the start however long the text is, yet the header still counts
// the record as data.
TEST(SohRecord, TextRecordsAreDataThatTakesNoTime) {
    const std::string text = "2027-01-04T23:59:50Z line lost\n2027-01-04T23:59:55Z line back\n";
    const auto record = sohrecord::text({"XX", "ALP01", "", "LOG"}, kStart, text, 3);
    libmseedpeer::Record read;
    ASSERT_TRUE(libmseedpeer::unpack(record, read));
    EXPECT_EQ(read.encoding, DE_ASCII);
    EXPECT_EQ(read.rate, 0.0);
    EXPECT_EQ(read.text, text);
    const auto header = MiniseedRecordHeader::read(record);
    EXPECT_TRUE(header.text);
    EXPECT_TRUE(header.isData());
    EXPECT_EQ(header.end(), kStart);
}

} // namespace
