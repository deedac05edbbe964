// The typed readers: conversions, empty forms, refusals and what they consume.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "xml/tests/xml_test_support.h"
#include "xml/xml_reader.h"

namespace {

// Positions a reader on the start tag of the first element of text.
struct ELEMENT_DOC : MEMORY_DOC {
    // The base has attached the text before this body runs, so next_tag can read at once. Used as
    // a temporary, the document lives until the end of the full expression, which covers the one
    // read made on it.
    explicit ELEMENT_DOC(const std::string& t) : MEMORY_DOC(t) { reader.next_tag(); }
};

// In refused rows value is only a filler; the test then expects the variable to be unchanged.
struct INT_CASE {
    const char* element;
    bool accepted;
    int value;
};

// The prefix selects the base: 0x1F is 16 + 15 = 31, and 010 is octal 8. An element with an empty
// body counts as 0, while the form <n/> is refused.
TEST(XmlReadInt, ConvertsBaseZeroAndRefusesPartialOrOutOfRangeNumbers) {
    const INT_CASE cases[] = {
        {"<n>42</n>", true, 42},
        {"<n>  -17\n</n>", true, -17},
        {"<n>0x1F</n>", true, 31},
        {"<n>010</n>", true, 8},
        {"<n></n>", true, 0},
        {"<n><![CDATA[ 7 ]]></n>", true, 7},
        {"<n>2147483647</n>", true, INT_MAX},
        {"<n>12abc</n>", false, 0},
        {"<n>1,5</n>", false, 0},
        {"<n>2147483648</n>", false, 0},
        {"<n>99999999999999999999</n>", false, 0},
        {"<n>yes</n>", false, 0},
        {"<n/>", false, 0},
        {"<n><m>1</m></n>", false, 0},
        {"<n>5</m>", false, 0},
        {"<n>5", false, 0},
        {"<n>&#53;</n>", false, 0},  // numbers are not entity-decoded
    };
    for (const INT_CASE& c : cases) {
        ELEMENT_DOC doc(c.element);
        // No row expects -999, so both a missing store and an unwanted one are noticed.
        int v = -999;
        EXPECT_EQ(doc.reader.read_int("n", v), c.accepted) << c.element;
        EXPECT_EQ(v, c.accepted ? c.value : -999) << c.element << ": a refused value must not be stored";
    }
}

// The saturating readers take a number beyond the type as its nearest end and refuse
// the rest as the plain readers do.
TEST(XmlReadNumbers, SaturatingReadersTakeTheNearestEnd) {
    const INT_CASE ints[] = {
        {"<n>2147483648</n>", true, INT_MAX},
        {"<n>-99999999999999999999</n>", true, INT_MIN},
        {"<n>0x1F</n>", true, 31},
        {"<n></n>", true, 0},
        {"<n>12abc</n>", false, 0},
    };
    for (const INT_CASE& c : ints) {
        int v = -999;
        EXPECT_EQ(ELEMENT_DOC(c.element).reader.read_int_saturating("n", v), c.accepted) << c.element;
        EXPECT_EQ(v, c.accepted ? c.value : -999) << c.element;
    }
    const struct {
        const char* element;
        bool accepted;
        double value;
    } doubles[] = {
        {"<n>1e400</n>", true, HUGE_VAL}, {"<n>-1e400</n>", true, -HUGE_VAL}, {"<n>1e-400</n>", true, 0.0},
        {"<n> 1.5e3 </n>", true, 1500.0}, {"<n>12 kB</n>", false, 0},
    };
    for (const auto& c : doubles) {
        double v = -999;
        EXPECT_EQ(ELEMENT_DOC(c.element).reader.read_double_saturating("n", v), c.accepted) << c.element;
        EXPECT_EQ(v, c.accepted ? c.value : -999) << c.element;
    }
}

TEST(XmlReadNumbers, ValueTextsOf256CharactersAreRefused) {
    // 254 zeros and the 1 make 255 characters, the longest text accepted. The leading zeros select
    // octal, which still gives 1.
    std::string fits = "<n>" + std::string(254, '0') + "1</n>";
    std::string too_long = "<n>" + std::string(255, '0') + "1</n>";
    int i = -1;
    EXPECT_TRUE(ELEMENT_DOC(fits).reader.read_int("n", i));
    EXPECT_EQ(i, 1);
    i = -1;
    EXPECT_FALSE(ELEMENT_DOC(too_long).reader.read_int("n", i));
    EXPECT_EQ(i, -1);
    double d = -1;
    // read_double keeps to the same limit and leaves its variable alone as well.
    EXPECT_FALSE(ELEMENT_DOC(too_long).reader.read_double("n", d));
    EXPECT_EQ(d, -1);
}

TEST(XmlReadNumbers, WiderTypes) {
    unsigned long ul = 1;
    // The largest value that every unsigned long can hold, since the type has at least 32 bits.
    EXPECT_TRUE(ELEMENT_DOC("<n>0xffffffff</n>").reader.read_ulong("n", ul));
    EXPECT_EQ(ul, 0xffffffffUL);
    EXPECT_TRUE(ELEMENT_DOC("<n></n>").reader.read_ulong("n", ul));
    EXPECT_EQ(ul, 0UL);
    EXPECT_FALSE(ELEMENT_DOC("<n>7 MB</n>").reader.read_ulong("n", ul));
    unsigned long long ull = 0;
    EXPECT_TRUE(ELEMENT_DOC("<n>18446744073709551615</n>").reader.read_ulonglong("n", ull));
    EXPECT_EQ(ull, 18446744073709551615ULL);
    // The accepted text above is 2^64 - 1; this is one more, so it is refused and the earlier
    // result stays.
    EXPECT_FALSE(ELEMENT_DOC("<n>18446744073709551616</n>").reader.read_ulonglong("n", ull));
    EXPECT_EQ(ull, 18446744073709551615ULL);
    double d = -1;
    EXPECT_TRUE(ELEMENT_DOC("<n> 1.5e3 </n>").reader.read_double("n", d));
    EXPECT_EQ(d, 1500.0);
    EXPECT_TRUE(ELEMENT_DOC("<n></n>").reader.read_double("n", d));
    EXPECT_EQ(d, 0.0);
    EXPECT_FALSE(ELEMENT_DOC("<n>12 kB</n>").reader.read_double("n", d));
    // Beyond the range of a double. The check below still sees the 0.0 stored by the empty
    // element, as neither refused text may replace it.
    EXPECT_FALSE(ELEMENT_DOC("<n>1e999</n>").reader.read_double("n", d));
    EXPECT_EQ(d, 0.0);
}

// In refused rows value still matters: the variable starts as its opposite and must keep that
// start value.
struct BOOL_CASE {
    const char* element;
    bool accepted;
    bool value;
};

TEST(XmlReadBool, EmptyFormIsTrueAndContentIsANumber) {
    const BOOL_CASE cases[] = {
        {"<f/>", true, true},        {"<f />", true, true},        {"<f>1</f>", true, true},
        {"<f>0x10</f>", true, true}, {"<f>0</f>", true, false},    {"<f> 0 </f>", true, false},
        {"<f></f>", false, false},   {"<f>yes</f>", false, false}, {"<f>1</g>", false, false},
    };
    for (const BOOL_CASE& c : cases) {
        ELEMENT_DOC doc(c.element);
        bool v = !c.value;  // so that a stored value is visible
        bool before = v;
        EXPECT_EQ(doc.reader.read_bool("f", v), c.accepted) << c.element;
        EXPECT_EQ(v, c.accepted ? c.value : before) << c.element;
    }
}

// "oth" and "othe" are beginnings of the current tag and "other/" is its empty form, so names must
// match in full. The final read_int still finds the 5, which shows that the four refusals left the
// element's content unread.
TEST(XmlTypedReaders, OtherTagsConsumeNothing) {
    MEMORY_DOC doc("<other>5</other><n>6</n>");
    doc.reader.next_tag();
    int i = 0;
    bool b = false;
    std::string s = "kept";
    char buf[16] = "kept";
    EXPECT_FALSE(doc.reader.read_int("n", i));
    EXPECT_FALSE(doc.reader.read_bool("oth", b));
    EXPECT_FALSE(doc.reader.read_text("othe", buf, sizeof buf));
    EXPECT_FALSE(doc.reader.read_string("other/", s));
    EXPECT_STREQ(buf, "kept");
    EXPECT_EQ(s, "kept");
    EXPECT_TRUE(doc.reader.read_int("other", i));
    EXPECT_EQ(i, 5);
    EXPECT_EQ(doc.next(), "n");
}

TEST(XmlTypedReaders, AFailedValueLeavesTheRestOfTheElementToTheLoop) {
    MEMORY_DOC doc("<r><n>12abc</n><m>3</m></r>");
    doc.reader.next_tag();
    // The first call stops at <r>, this one at <n>.
    doc.reader.next_tag();
    int n = 0, m = 0;
    EXPECT_FALSE(doc.reader.read_int("n", n));
    // A refused number does not swallow the end tag, so a parsing loop meets "/n" as an ordinary
    // tag and can go on to <m>.
    EXPECT_EQ(doc.next(), "/n");
    ASSERT_EQ(doc.next(), "m");
    EXPECT_TRUE(doc.reader.read_int("m", m));
    EXPECT_EQ(m, 3);
    EXPECT_EQ(doc.next(), "/r");
}

// Blanks around the value are trimmed in both forms, but &lt; becomes '<' only in plain text and
// stays as written inside CDATA.
TEST(XmlReadText, DecodesPlainTextButNotCdata) {
    char buf[64];
    EXPECT_TRUE(ELEMENT_DOC("<t>  a &lt; b &amp;&amp; c\n</t>").reader.read_text("t", buf, sizeof buf));
    EXPECT_STREQ(buf, "a < b && c");
    EXPECT_TRUE(ELEMENT_DOC("<t> <![CDATA[  a &lt; <b> ]]>\t</t>").reader.read_text("t", buf, sizeof buf));
    EXPECT_STREQ(buf, "a &lt; <b>");
    // Old content makes it visible that the empty forms store an empty string instead of leaving
    // the buffer untouched.
    strcpy(buf, "old");
    EXPECT_TRUE(ELEMENT_DOC("<t/>").reader.read_text("t", buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    strcpy(buf, "old");
    EXPECT_TRUE(ELEMENT_DOC("<t></t>").reader.read_text("t", buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    // A nested element, an end tag of another name and the end of the input each make the read
    // fail.
    EXPECT_FALSE(ELEMENT_DOC("<t><u>x</u></t>").reader.read_text("t", buf, sizeof buf));
    EXPECT_FALSE(ELEMENT_DOC("<t>x</u>").reader.read_text("t", buf, sizeof buf));
    EXPECT_FALSE(ELEMENT_DOC("<t>x").reader.read_text("t", buf, sizeof buf));
}

TEST(XmlReadText, ValueOfLenMinusOneFitsAndOfLenDoesNot) {
    const int len = 12;
    std::unique_ptr<char[]> buf(new char[len]);  // exact size, for the address sanitizer
    EXPECT_TRUE(
        ELEMENT_DOC("<t>" + std::string(len - 1, 'v') + "</t>").reader.read_text("t", buf.get(), len));
    EXPECT_EQ(std::string(buf.get()), std::string(len - 1, 'v'));
    EXPECT_FALSE(ELEMENT_DOC("<t>" + std::string(len, 'v') + "</t>").reader.read_text("t", buf.get(), len));
    EXPECT_FALSE(ELEMENT_DOC("<t><![CDATA[" + std::string(len, 'v') + "]]></t>")
                     .reader.read_text("t", buf.get(), len));
    EXPECT_FALSE(ELEMENT_DOC("<t><" + std::string(len, 'u') + "></t>").reader.read_text("t", buf.get(), len));
}

TEST(XmlReadString, TakesLongTextsUpToTheScratchSize) {
    std::string s = "old";
    // One byte of the scratch size is left for the terminator, so this is the longest text that
    // read_string accepts; adding the "y" below makes it fail.
    const std::string big(XML_READER::STRING_SCRATCH_SIZE - 1, 'x');
    EXPECT_TRUE(ELEMENT_DOC("<s>" + big + "</s>").reader.read_string("s", s));
    EXPECT_EQ(s.size(), big.size());
    s = "old";
    EXPECT_FALSE(ELEMENT_DOC("<s>" + big + "y</s>").reader.read_string("s", s));
    EXPECT_EQ(s, "old");
    EXPECT_TRUE(ELEMENT_DOC("<s> tom &amp; jerry </s>").reader.read_string("s", s));
    EXPECT_EQ(s, "tom & jerry");
    EXPECT_TRUE(ELEMENT_DOC("<s><![CDATA[&amp;]]></s>").reader.read_string("s", s));
    EXPECT_EQ(s, "&amp;");
    EXPECT_TRUE(ELEMENT_DOC("<s />").reader.read_string("s", s));
    EXPECT_EQ(s, "");
    s = "old";
    EXPECT_TRUE(ELEMENT_DOC("<s></s>").reader.read_string("s", s));
    EXPECT_EQ(s, "");
    s = "old";
    // The text itself is readable, but the end tag does not match. The string may therefore be
    // assigned only once the end tag has been checked.
    EXPECT_FALSE(ELEMENT_DOC("<s>text</x>").reader.read_string("s", s));
    EXPECT_EQ(s, "old");
}

}  // namespace
