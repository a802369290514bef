/*
 * Runs encoderOutputPath over a table of templates and station names with one fixed start time,
 * and compares each result with the full path expected under /out.
 */
#include "dataformats/encoders/outputpath.h"

#include <QDir>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

namespace {

// One-digit fields show the zero padding, and the 250 ms show that names stop at whole seconds.
const auto kStart = boost::posix_time::time_from_string("2021-03-04 05:06:07.250");

// Expected paths are written with slashes and converted here, so the table also holds where the
// separator differs.
QString native(const char* path) { return QDir::toNativeSeparators(QString::fromUtf8(path)); }

TEST(EncoderOutputPath, FillsDefaultNamesAndTemplates) {
    struct Case {
        const char* scheme;
        const char* station;
        const char* expected;
    };
    // An empty scheme selects the default name. Station text is put in once and not expanded
    // again, so ${YEAR} as a station stays as it is. In a\..\b both backslashes and both dots
    // become underscores, while the single dot of S.T is kept.
    const Case cases[] = {
        {"", "STA", "/out/2021.03.04.05.06.07.STA.seed"},
        {"", "", "/out/2021.03.04.05.06.07..seed"},
        {"${YEAR}/${MONTH}/${STATION}.seed", "STA", "/out/2021/03/STA.seed"},
        {"${DAY}_${HOUR}${MINUTE}${SECOND}-${STATION}.mseed", "X1", "/out/04_050607-X1.mseed"},
        {"${STATION}${STATION}", "AB", "/out/ABAB"},
        // The station comes from the recorder and never leaves the output directory.
        {"", "../..", "/out/2021.03.04.05.06.07._____.seed"},
        {"${STATION}/x.seed", "..", "/out/__/x.seed"},
        {"${STATION}/x.seed", ".", "/out/_/x.seed"},
        {"${STATION}.seed", "/etc/passwd", "/out/_etc_passwd.seed"},
        {"${STATION}.seed", "a\\..\\b", "/out/a____b.seed"},
        {"${STATION}.seed", "S.T", "/out/S.T.seed"},
        {"${STATION}.seed", "${YEAR}", "/out/${YEAR}.seed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " with " + c.station);
        EXPECT_EQ(encoderOutputPath(QStringLiteral("/out"), QString::fromUtf8(c.scheme), QString::fromUtf8(c.station),
                                    kStart, QStringLiteral("seed"))
                      .toStdString(),
                  native(c.expected).toStdString());
    }
}

} // namespace
