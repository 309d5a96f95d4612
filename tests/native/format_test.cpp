/*
 * Checks the text helpers by their exact results. Two of them format into a buffer that may be too
 * small, one with a terminator and one without; others build the log's time stamp, turn file names
 * into resource names, or format into a string that grows as needed. Small buffers, some filled
 * with '#', make a cut or an overrun visible.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/format.h"

namespace {

TEST(FormatString, CutsToTheBufferAndSaysSo)
{
    char buf[4];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(FormatString(buf, sizeof buf, "%s", "abcdef"), -1);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(FormatString(buf, sizeof buf, "%d", 123), 3);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(FormatString(buf, 0, "x"), -1);
}

struct UnterminatedCase {
    const char* text;
    int result;
    const char* written;  // what the four characters hold afterwards ('#' untouched)
};

TEST(FormatStringUnterminated, WritesAtMostCountCharacters)
{
    const UnterminatedCase cases[] = {
        {"abcdef", -1, "abcd"},   // longer: cut, no NUL
        {"abcd", 4, "abcd"},      // exactly count: no NUL, its length
        {"ab", 2, "ab\0#"},       // shorter: terminated
        {"", 0, "\0###"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The fifth byte lies past the count of 4 and must keep its '#', which makes it the guard
        // for an overrun.
        char buf[5];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(FormatStringUnterminated(buf, 4, "%s", c.text), c.result);
        // Both strings are built from four characters by length, because the expected text can
        // hold a NUL and a plain C string comparison would stop there.
        EXPECT_EQ(std::string(buf, 4), std::string(c.written, 4));
        EXPECT_EQ(buf[4], '#') << "wrote past the count";
    }
}

TEST(FormatLogStamp, ZeroPadsEveryField)
{
    char stamp[kLogStampLength + 1];
    FormatLogStamp(stamp, 9, 5, 7, 42);
    EXPECT_STREQ(stamp, "[09:05:07.042] ");
    FormatLogStamp(stamp, 23, 59, 59, 999);
    EXPECT_STREQ(stamp, "[23:59:59.999] ");
    EXPECT_EQ(strlen(stamp), kLogStampLength);
}

}  // namespace

#include "core/data_name.h"

namespace {

TEST(DataResourceName, UpperCasesAndReplacesEverythingElse)
{
    struct Case {
        const char* file;
        const char* resource;
    } cases[] = {
        {"veltra_hide.txt", "VELTRA_HIDE_TXT"},
        {"veltra_prop-exclude.txt", "VELTRA_PROP_EXCLUDE_TXT"},
        {"veltra_adlibn_20_x8.p3d", "VELTRA_ADLIBN_20_X8_P3D"},
        {"Mixed.Case9", "MIXED_CASE9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[64];
        DataResourceName(c.file, out);
        EXPECT_STREQ(out, c.resource) << c.file;
    }
    char out[64];
    std::string longName(100, 'a');
    DataResourceName(longName.c_str(), out);
    // The 64-byte buffer leaves room for 63 characters and the terminator, so 100 letters are cut,
    // not refused.
    EXPECT_EQ(std::string(out), std::string(63, 'A'));
}

TEST(FormatToString, TheWholeTextHoweverLong)
{
    EXPECT_EQ(FormatToString("%s+%06X", "binkw32.dll", 0x123u), "binkw32.dll+000123");
    EXPECT_EQ(FormatToString("%s", ""), "");
    const std::string wide(2000, 'w');
    const std::string text = FormatToString("[%s] %d", wide.c_str(), 7);
    // One opening bracket and the three characters "] 7" make the 4 added to the 2000.
    EXPECT_EQ(text.size(), 2000u + 4);
    EXPECT_EQ(text.substr(text.size() - 3), "] 7");
}

}  // namespace
