/*
 * Checks that both overloads of safeFileNamePart turn slashes, backslashes and pairs of dots into
 * underscores, one per character, while other dots stay: "..." becomes "__.", though a lone "."
 * becomes "_".
 */
#include "common/safefilename.h"

#include <gtest/gtest.h>

TEST(SafeFileNamePart, RemovesWaysOutOfTheDirectory) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ST01", "ST01"},   {"../..", "_____"}, {"..", "__"},      {".", "_"},        {"/etc/passwd", "_etc_passwd"},
        {"a\\b", "a_b"},    {"a.b", "a.b"},     {"...", "__."},    {"", ""},          {"MV 01", "MV 01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safeFileNamePart(QString(c.in)), QString(c.out)) << c.in;
        EXPECT_EQ(safeFileNamePart(std::string(c.in)), std::string(c.out)) << c.in;
    }
}
