// Entity encoding and decoding, string-level look-ups and raw element copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "xml/tests/xml_test_support.h"
#include "xml/xml_text.h"

namespace {

// Entity encoding and decoding, look-ups in plain strings and the raw copying of an element's
// lines are checked here. Two wrappers turn the buffer-based escape and unescape calls into string
// results, each ending at the first zero byte. The look-up tests pass small arrays directly to see
// where values are cut. The file tests write a scratch file, read away its opening line and only
// then call copy_element_lines, which expects to start after the opening tag.
std::string escaped(const std::string& in, int out_size = 256) {
    std::unique_ptr<char[]> out(new char[out_size]);  // exact size, for the address sanitizer
    escape_xml_text(in.c_str(), out.get(), out_size);
    return out.get();
}

// Decoding happens in place and leaves the size of copy unchanged, so the result is rebuilt from
// c_str() to end at the terminator: "&amp;" keeps size 5 in copy but is returned as "&".
std::string unescaped(const std::string& in) {
    std::string copy = in;
    unescape_xml_text(&copy[0]);
    return copy.c_str();
}

// References are written per byte, not per character: the two bytes C3 A9 become &#195; and
// &#169;. Tab, line feed and carriage return are encoded, other control bytes below 0x20 such as
// 0x01 are dropped, and 0x7f passes through.
TEST(XmlEscape, EncodesMarkupControlsAndHighBytes) {
    EXPECT_EQ(escaped("a<b&c"), "a&lt;b&amp;c");
    EXPECT_EQ(escaped("> \" '"), "> \" '");
    EXPECT_EQ(escaped("\t\n\r"), "&#9;&#10;&#13;");
    EXPECT_EQ(escaped("x\x01y\x1f"), "xy");
    EXPECT_EQ(escaped("\xC3\xA9\x7f"), "&#195;&#169;\x7f");
    EXPECT_EQ(escaped(""), "");
}

TEST(XmlEscape, CutsTheTailToStayWithinTheBuffer) {
    // The last 7 of the 20 bytes are kept free for a six-character reference and the terminator,
    // which leaves 13 characters.
    EXPECT_EQ(escaped(std::string(30, 'q'), 20), std::string(13, 'q'));
    // The longest reference still fits after the last allowed position.
    EXPECT_EQ(escaped(std::string(12, 'q') + "\xff\xff", 20), std::string(12, 'q') + "&#255;");
    // By the same reckoning these sizes leave no room for text, yet the result must still be
    // terminated within them.
    for (int size = 1; size < 8; size++) {
        std::string out = escaped("\xff<&abc", size);
        EXPECT_LT(out.size(), static_cast<size_t>(size)) << size;
    }
}

// A decoded ampersand is not looked at again, so "&amp;lt;" ends as "&lt;" and not as "<". For
// &#321; the value is 0x141, whose low byte 0x41 is 'A'. Only decimal digits count, so &#x41;
// gives a zero byte and an empty text.
TEST(XmlUnescape, DecodesNamedAndDecimalReferencesInOnePass) {
    const std::pair<const char*, const char*> cases[] = {
        {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
        {"&amp;lt;", "&lt;"},
        {"&#65;B", "AB"},
        {"&#321;", "A"},  // only the low byte is kept
        {"a & b &unknown;", "a & b &unknown;"},
        {"&#66 rest; tail", "B tail"},  // resumes after the next ';'
        {"&#67", "C"},
        {"x&#;y", "x"},  // no digits give a zero byte that ends the text
        {"&#x41;z", ""},
        {"trailing &", "trailing &"},
    };
    for (const auto& c : cases) EXPECT_EQ(unescaped(c.first), c.second) << c.first;
}

TEST(XmlFindTagValue, TakesTheTrimmedDecodedTextAfterTheTag) {
    char out[32];
    EXPECT_TRUE(find_tag_value("<soft_link> ../../p/a&amp;b </soft_link>\n", "<soft_link>", out, sizeof out));
    EXPECT_STREQ(out, "../../p/a&b");
    EXPECT_FALSE(find_tag_value("<soft_link>no end here", "<soft_link>", out, sizeof out));
    EXPECT_FALSE(find_tag_value("<other>x</other>", "<soft_link>", out, sizeof out));
    char small[5];
    // A value that is too long is cut to four characters and the terminator, and still counts as
    // found.
    EXPECT_TRUE(find_tag_value("<v>abcdefgh</v>", "<v>", small, sizeof small));
    EXPECT_STREQ(small, "abcd");
    std::string s;
    const std::string long_value = "<v>" + std::string(2000, 'z') + "</v>";
    EXPECT_TRUE(find_tag_value(long_value.c_str(), "<v>", s));
    // The string form cuts as well, at 1023 characters.
    EXPECT_EQ(s, std::string(1023, 'z'));
    EXPECT_FALSE(find_tag_value("<v>x", "<v>", s));
}

// Finding the flag and its value are separate results: "junk" is found but false, while a number
// out of range counts as not found and leaves the variable alone. An empty form wins over a number
// that stands before it. Longer names that merely contain the flag's name are passed over.
TEST(XmlFindTagFlag, EmptyFormOrNumber) {
    struct FLAG_CASE {
        const char* text;
        bool found;
        bool value;
    };
    const FLAG_CASE cases[] = {
        {"<heartbeat/><suspend_network/>", true, true},
        {"<suspend_network />", true, true},
        {"<suspend_network>1</suspend_network>", true, true},
        {"<suspend_network>0</suspend_network>", true, false},
        {"<suspend_network>0x0</suspend_network>", true, false},
        {"<suspend_network>junk</suspend_network>", true, false},
        {"<suspend_network>0</suspend_network><suspend_network/>", true, true},
        {"<suspend_networks>1</suspend_networks><suspend_network>0</suspend_network>", true, false},
        {"<not_suspend_network/><x_suspend_network>1</x_suspend_network>", false, false},
        {"<heartbeat/>", false, false},
        {"suspend_network mentioned only", false, false},
        {"<suspend_network>99999999999999999999999</suspend_network>", false, false},
    };
    for (const FLAG_CASE& c : cases) {
        bool out = !c.value;
        bool before = out;
        EXPECT_EQ(find_tag_flag(c.text, "suspend_network", out), c.found) << c.text;
        EXPECT_EQ(out, c.found ? c.value : before) << c.text;
    }
}

TEST(XmlFindAttributeValue, TextBetweenTheQuotes) {
    char out[8];
    find_attribute_value("<venue name=\"home\">", "name", out, sizeof out);
    EXPECT_STREQ(out, "home");
    find_attribute_value("<venue name=\"a-long-venue\">", "name", out, sizeof out);
    EXPECT_STREQ(out, "a-long-");
    // Without a closing quote the result is empty, and the text left by the previous call must be
    // gone.
    find_attribute_value("<venue name=\"open>", "name", out, sizeof out);
    EXPECT_STREQ(out, "");
    find_attribute_value("<venue>", "name", out, sizeof out);
    EXPECT_STREQ(out, "");
}

// copy_element_lines over a real file positioned after the opening tag.
struct LINES_RESULT {
    // 0 for success, -112 for a missing end tag, and 1 when the scratch file could not be opened
    // or its first line read.
    int code;
    std::string text;
};
// Runs one copy over a scratch file that is deleted on return. The caller owns the buffer it gets
// through out, so it is copied into the result before free; a null pointer becomes an empty text.
LINES_RESULT copy_lines(const std::string& content) {
    SCRATCH_DIR dir;
    std::string path = dir.write("init_data.xml", content);
    FILE* f = fopen(path.c_str(), "r");
    char line[64];
    if (!f || !fgets(line, sizeof line, f)) return {1, ""};  // skip the opening line
    char* out = nullptr;
    int code = copy_element_lines(f, "project_preferences", out);
    fclose(f);
    LINES_RESULT result{code, out ? out : ""};
    free(out);
    return result;
}

TEST(XmlCopyElementLines, KeepsTheElementAsRawLines) {
    // Text before the end tag on its line is kept, on a line of its own: the end tag
    // always stands alone on the last line. An indented end tag loses only its indent.
    LINES_RESULT r = copy_lines(
        "<project_preferences>\n  <color>blue &amp; red</color>\n  <n/>\n"
        "  tail</project_preferences>\n<after/>\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(
        r.text,
        "<project_preferences>\n  <color>blue &amp; red</color>\n  <n/>\n  tail\n</project_preferences>\n");
    r = copy_lines("<project_preferences>\n<a>1</a>\n  \t</project_preferences>\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "<project_preferences>\n<a>1</a>\n</project_preferences>\n");
    std::string long_line(1000, 'l');
    r = copy_lines("<project_preferences>\n" + long_line + "\n</project_preferences>\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "<project_preferences>\n" + long_line + "\n</project_preferences>\n");
}

// The lines are read 255 bytes at a time: an end tag that starts anywhere in a long line,
// also across two reads, ends the element, and the line's text before it is kept on a line of its own.
TEST(XmlCopyElementLines, EndTagFoundWhereverTheReadsFall) {
    const std::string end_tag = "</project_preferences>";
    for (size_t before :
         {size_t(0), size_t(240), size_t(250), size_t(254), size_t(255), size_t(256), size_t(500)}) {
        SCOPED_TRACE(before);
        std::string lead(before, 'p');
        LINES_RESULT r = copy_lines("<project_preferences>\n<a>1</a>\n" + lead + end_tag + "\n<after/>\n");
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.text, "<project_preferences>\n<a>1</a>\n" + (before ? lead + "\n" : "") + end_tag + "\n");
    }
    // The last line of the file, without a line feed, also when it fills the last read exactly.
    for (size_t before : {size_t(300), size_t(255 - 22), size_t(510 - 22)}) {
        SCOPED_TRACE(before);
        LINES_RESULT r = copy_lines("<project_preferences>\n" + std::string(before, 'q') + end_tag);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.text, "<project_preferences>\n" + std::string(before, 'q') + "\n" + end_tag + "\n");
    }
}

// The end tag here lacks the final "s", so a near match must not end the element, and the lines
// gathered so far are not handed out.
TEST(XmlCopyElementLines, MissingEndTagIsASyntaxError) {
    LINES_RESULT r = copy_lines("<project_preferences>\n<a>1</a>\n</project_preference>\n");
    EXPECT_EQ(r.code, -112);
    EXPECT_EQ(r.text, "");
}

}  // namespace
