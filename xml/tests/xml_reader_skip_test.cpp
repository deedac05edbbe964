// Skipping unrecognised elements and copying raw element contents.
#include <gtest/gtest.h>

#include <string>

#include "xml/tests/xml_test_support.h"
#include "xml/xml_reader.h"

namespace {

// Two ways of passing over an element are checked here: skip_element, which discards it, and
// copy_element_contents, which keeps its raw lines. The skip tests move the reader onto a start
// tag, hand its current_tag to skip_element, and use the following next() to see where reading
// resumes. The copy tests work on a bare TEXT_STREAM and compare the return code, the copied text
// and, in one case, the line that comes next.
struct SKIP_CASE {
    const char* text;  // the element to skip, then <after>
    const char* what;
};

TEST(XmlSkipElement, ConsumesExactlyTheElement) {
    const SKIP_CASE cases[] = {
        {"<a>text</a><after>", "plain text"},
        {"<a><a>x</a><b>y</b><a><a/></a></a><after>", "nested elements of the same name"},
        {"<a></b>stray</c></a><after>", "stray end tags of other names"},
        {"<a><!-- </a> --></a><after>", "an end tag inside a comment"},
        {"<a><![CDATA[</a>]]></a><after>", "an end tag inside CDATA"},
        {"<a><b attr=\"1\"/><b></b></a><after>", "empty elements"},
        {"<a>< / a>x</a><after>", "a blank after '<' leaves only the slash as the name"},
    };
    for (const SKIP_CASE& c : cases) {
        MEMORY_DOC doc(c.text);
        ASSERT_EQ(doc.next(), "a");
        doc.reader.skip_element(doc.reader.current_tag, false, "test");
        // Both stopping early and running on show up here. In the nested case, stopping at the
        // first </a> would give "b" instead of "after".
        EXPECT_EQ(doc.next(), "after") << c.what;
    }
}

TEST(XmlSkipElement, AbandonsOverlongNamesLikeText) {
    // The 300-character name has no end tag, yet the skip must finish at </a>, so such a name must
    // not count as an open element.
    MEMORY_DOC doc("<a><" + std::string(300, 'x') + "></a><after>");
    doc.next();
    doc.reader.skip_element(doc.reader.current_tag, false, "test");
    EXPECT_EQ(doc.next(), "after");
    // A name whose end tag still fits in 255 characters is balanced.
    std::string name(254, 'y');
    // The first </a> lies inside the long element and must not end the skip; only the second one
    // does. With its slash the long end tag has 255 characters.
    MEMORY_DOC balanced("<a><" + name + "></a></" + name + "></a><after>");
    balanced.next();
    balanced.reader.skip_element(balanced.reader.current_tag, false, "test");
    EXPECT_EQ(balanced.next(), "after");
}

TEST(XmlSkipElement, EmptyAndEndTagsHaveNoContent) {
    MEMORY_DOC doc("<a/><next>");
    doc.next();
    // Searching for a </a> here would run to the end of the input, and next() would then give
    // "<end>".
    doc.reader.skip_element(doc.reader.current_tag, false, "test");
    EXPECT_EQ(doc.next(), "next");
}

TEST(XmlSkipElement, EndOfInputEndsTheSkipAndDeepNestingIsFine) {
    std::string deep;
    // None of the 200000 elements is closed, so a skip that recursed once per level would risk
    // exhausting the stack.
    for (int i = 0; i < 200000; i++) deep += "<d>";
    MEMORY_DOC doc("<a>" + deep);
    doc.next();
    doc.reader.skip_element(doc.reader.current_tag, false, "test");
    EXPECT_EQ(doc.next(), "<end>");
}

TEST(XmlSkipElement, VerboseNamesTheTagAndThePlace) {
    MEMORY_DOC doc("<mystery>1</mystery><after>");
    doc.next();
    test_support::StderrCapture err;
    doc.reader.skip_element(doc.reader.current_tag, true, "GLOBAL_PREFS::parse_day");
    std::string text = err.text();
    EXPECT_EQ(doc.next(), "after");
    // "<dd-Mon-yyyy hh:mm:ss>: Unrecognized ..."
    ASSERT_GT(text.size(), 22u);
    EXPECT_EQ(text.substr(20), ": Unrecognized XML tag '<mystery>' in GLOBAL_PREFS::parse_day; skipping\n");
    EXPECT_EQ(text[2], '-');
    EXPECT_EQ(text[6], '-');
}

TEST(XmlCopyElementContents, CopiesLinesUpToTheEndTag) {
    std::string text = "  <a>1</a>\n<b/>\n</project_preferences>\n<next>\n";
    TEXT_STREAM stream;
    stream.attach_text(text.c_str());
    // The old content shows that the copy replaces the string rather than appending to it.
    std::string out = "old";
    EXPECT_EQ(copy_element_contents(stream, "</project_preferences>", out), 0);
    EXPECT_EQ(out, "  <a>1</a>\n<b/>\n");
    char line[16];
    // The line with the end tag is consumed but not copied, so reading goes on with the line after
    // it.
    ASSERT_NE(stream.get_line(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "<next>\n");
}

TEST(XmlCopyElementContents, MissingEndTagIsASyntaxError) {
    std::string text = "<a>1</a>\n</other>\n";
    TEXT_STREAM stream;
    stream.attach_text(text.c_str());
    std::string out;
    test_support::StderrCapture err;
    EXPECT_EQ(copy_element_contents(stream, "</prefs>", out), -112);
    EXPECT_EQ(err.text(), "copy_element_contents(): no end tag\n");
}

TEST(XmlCopyElementContents, FixedBufferRefusesALineThatDoesNotFit) {
    std::string text = "12345\n6789\n</e>\n";
    {
        TEXT_STREAM stream;
        stream.attach_text(text.c_str());
        // The two lines take 6 + 5 characters, and the terminator makes 12.
        char out[12];
        EXPECT_EQ(copy_element_contents(stream, "</e>", out, sizeof out), 0);
        EXPECT_STREQ(out, "12345\n6789\n");
    }
    TEXT_STREAM stream;
    stream.attach_text(text.c_str());
    // One byte less, and the second line is refused as a whole instead of being cut.
    char out[11];
    EXPECT_EQ(copy_element_contents(stream, "</e>", out, sizeof out), -112);
}

}  // namespace
