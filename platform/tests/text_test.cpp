#include "platform/text.h"

#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(CopyTextBounded, CutsAtSizeMinusOneAndReportsTheSourceLength) {
    const std::string long_text(300, 'x');
    struct {
        size_t source_length;
        // One of the 256 bytes goes to the terminator. A source of 255 therefore fits whole, while
        // 256 loses a character and returns 256, which is not below the size and so signals the
        // cut.
        size_t kept;
    } cases[] = {{254, 254}, {255, 255}, {256, 255}, {257, 255}};
    for (const auto& c : cases) {
        char buf[256];
        memset(buf, '#', sizeof(buf));
        std::string src = long_text.substr(0, c.source_length);
        size_t n = copy_text_bounded(buf, src.c_str(), sizeof(buf));
        EXPECT_EQ(c.source_length, n) << c.source_length;
        EXPECT_EQ(c.kept, strlen(buf)) << c.source_length;
        EXPECT_EQ(c.source_length >= sizeof(buf), n >= sizeof(buf)) << "cut is detectable";
    }
}

TEST(CopyTextBounded, SmallAndZeroSizes) {
    char buf[8] = "zzzzzzz";
    EXPECT_EQ(6u, copy_text_bounded(buf, "abcdef", 4));
    EXPECT_STREQ("abc", buf);
    EXPECT_EQ(6u, copy_text_bounded(buf, "abcdef", 0));
    EXPECT_STREQ("abc", buf) << "size 0 writes nothing";
    // Size 1 has room for the terminator alone, which is still written, unlike with size 0.
    EXPECT_EQ(0u, copy_text_bounded(buf, "", 1));
    EXPECT_STREQ("", buf);
}

TEST(AppendTextBounded, KeepsTheTotalWithinTheSize) {
    struct {
        const char* start;
        const char* tail;
        size_t size;
        const char* result;
        size_t returned;
    } cases[] = {
        {"ab", "xyz", 4, "abx", 5},  {"ab", "xyz", 8, "abxyz", 5},
        {"abc", "xyz", 4, "abc", 6},  // already full
        {"ab", "xyz", 0, "ab", 5},    // size 0 writes nothing
        {"", "xyz", 3, "xy", 3},
    };
    for (const auto& c : cases) {
        char buf[16];
        strcpy(buf, c.start);
        EXPECT_EQ(c.returned, append_text_bounded(buf, c.tail, c.size)) << c.start << "+" << c.tail;
        EXPECT_STREQ(c.result, buf) << c.start << "+" << c.tail << " size " << c.size;
    }
}

TEST(TrimWhitespace, RemovesAsciiBlanksAtBothEndsOnly) {
    struct {
        const char* input;
        const char* trimmed;
    } cases[] = {
        {" \tvalue \n", "value"},     {"     ", ""}, {"", ""}, {"a b", "a b"}, {"\r\n\v\fx\r\n\v\f", "x"},
        {"\xa0 value", "\xa0 value"},  // a high byte is text, not space
        {"value \xa0", "value \xa0"},
    };
    for (const auto& c : cases) {
        char buf[64];
        strcpy(buf, c.input);
        trim_whitespace(buf);
        EXPECT_STREQ(c.trimmed, buf) << "[" << c.input << "]";
        std::string s = c.input;
        trim_whitespace(s);
        EXPECT_EQ(c.trimmed, s) << "[" << c.input << "]";
    }
}

TEST(TimeToString, ZeroIsDashesOtherTimesAreLocalDates) {
    EXPECT_STREQ("---", time_to_string(0));
    struct tm when = {};
    // tm counts years from 1900 and months from 0, so 2 is March. A tm_isdst of -1 lets mktime
    // work out daylight saving, and since both conversions use local time, the expected text does
    // not depend on the time zone.
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 7;
    when.tm_min = 8;
    when.tm_sec = 9;
    when.tm_isdst = -1;
    double t = static_cast<double>(mktime(&when)) + 0.75;  // fractions are dropped
    EXPECT_STREQ("05-Mar-2024 07:08:09", time_to_string(t));
}

TEST(JsonString, QuotesAndEscapesOnlyWhatJsonRequires) {
    struct {
        std::string text, json;
    } cases[] = {
        {"", "\"\""},
        {"plain words", "\"plain words\""},
        {"say \"hi\" \\ back", "\"say \\\"hi\\\" \\\\ back\""},
        {"tab\tline\n\x01", "\"tab\\u0009line\\u000a\\u0001\""},
        {"caf\xc3\xa9 \x7f", "\"caf\xc3\xa9 \x7f\""},  // UTF-8 and DEL stay as they are
    };
    for (const auto& c : cases) EXPECT_EQ(c.json, json_string(c.text)) << c.text;
}

}  // namespace
