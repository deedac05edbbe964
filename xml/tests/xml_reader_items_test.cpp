// Reading single items: tags, texts, comments, CDATA and over-long input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "xml/tests/xml_test_support.h"
#include "xml/xml_reader.h"

namespace {

// An input and whether expect_document takes it for a document with the root vbox_job.
struct DOCUMENT_CASE {
    const char* text;
    bool accepted;
};

TEST(XmlExpectDocument, AcceptsOnlyTheRootAfterDeclarationAndComments) {
    // The self-closing root is refused because the reader keeps the slash in the name, giving
    // "vbox_job/". Stray text and CDATA before the root are items of their own and end the search.
    const DOCUMENT_CASE cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by hand -->\n<vbox_job>", true},
        {"\n\t <vbox_job>", true},
        {"<!-- a --><!-- b --><vbox_job>", true},
        {"<vbox_job attr=\"1\">", true},
        {"<other_job>", false},
        {"\xEF\xBB\xBF<vbox_job>", false},  // a byte-order mark starts a text
        {"<?xml version=\"1.0\"?>stray<vbox_job>", false},
        {"<?xml version=\"1.0\"?><![CDATA[x]]><vbox_job>", false},
        {"<vbox_jo", false},
        {"", false},
        {"<vbox_job/>", false},
    };
    for (const DOCUMENT_CASE& c : cases) {
        // A new reader for each case, since a refused document leaves it somewhere inside the
        // text.
        MEMORY_DOC doc(c.text);
        EXPECT_EQ(doc.reader.expect_document("vbox_job"), c.accepted) << c.text;
    }
}

TEST(XmlExpectDocument, LeavesTheReaderAfterTheRootTag) {
    MEMORY_DOC doc("<?xml version=\"1.0\"?><vbox_job><os_name>");
    ASSERT_TRUE(doc.reader.expect_document("vbox_job"));
    EXPECT_TRUE(doc.reader.last_was_tag);
    EXPECT_EQ(doc.next(), "os_name");
}

// An input with one tag, and the name and attribute text it must be split into.
struct TAG_CASE {
    const char* text;
    const char* name;
    const char* attrs;
};

TEST(XmlNextTag, NameKeepsEverySlashAndAttributesTheRest) {
    // A slash is moved to the end of the name wherever it stands, even inside a quoted value:
    // href="a/b" gives "link/" and "ab". The first white space ends the name, so of "\n\t" just
    // the tab reaches the attributes.
    const TAG_CASE cases[] = {
        {"<port_forward>", "port_forward", ""},
        {"<port_forward a=\"1\"  b='2'>", "port_forward", "a=\"1\"  b='2'"},
        {"<flag/>", "flag/", ""},
        {"<flag />", "flag/", ""},
        {"<flag kind=\"x\"/>", "flag/", "kind=\"x\""},
        {"</vbox_job>", "/vbox_job", ""},
        {"<link href=\"a/b\">", "link/", "href=\"ab\""},
        {"<name\n\t>", "name", "\t"},
        {"< name>", "", "name"},  // white space right after '<' ends the name at once
    };
    for (const TAG_CASE& c : cases) {
        MEMORY_DOC doc(c.text);
        char attrs[64];
        // next_tag returns false when it has read an item and true at the end of the input.
        ASSERT_FALSE(doc.reader.next_tag(attrs, sizeof attrs)) << c.text;
        EXPECT_TRUE(doc.reader.last_was_tag);
        EXPECT_STREQ(doc.reader.current_tag, c.name) << c.text;
        EXPECT_STREQ(attrs, c.attrs) << c.text;
    }
}

TEST(XmlNextTag, TextsAreTrimmedAndStopBeforeTheNextTag) {
    MEMORY_DOC doc("<a>  two words \n</a> tail");
    EXPECT_EQ(doc.next(), "a");
    EXPECT_EQ(doc.next(), "two words");
    EXPECT_FALSE(doc.reader.last_was_tag);
    EXPECT_EQ(doc.next(), "/a");
    EXPECT_TRUE(doc.reader.last_was_tag);
    // A text that the input ends in is not an item.
    EXPECT_EQ(doc.next(), "<end>");
}

TEST(XmlNextTag, SkipsCommentsWherever) {
    std::string long_comment = "<!--" + std::string(100, '-') + " </b> " + std::string(40, 'x') + "-->";
    // In "<!-->-->" the opening dashes do not count towards the end mark. If they did, the second
    // "-->" would come back as text before "text".
    MEMORY_DOC doc("<a><!-- x -- y --><!----><!-->-->" + long_comment + "text<!-- c --><b>");
    EXPECT_EQ(doc.next(), "a");
    EXPECT_EQ(doc.next(), "text");
    EXPECT_EQ(doc.next(), "b");
    // The space in "-- >" keeps it from closing the comment, which then swallows the rest of the
    // input.
    MEMORY_DOC unterminated("<a><!-- no end -- >");
    EXPECT_EQ(unterminated.next(), "a");
    EXPECT_EQ(unterminated.next(), "<end>");
}

TEST(XmlNextTag, CdataIsTextWithMarkupKeptAndTrimmed) {
    // Two brackets close the section only with '>' directly after them, so "]]y>" and "]] >" are
    // content. The entity stays undecoded, and white space at both ends is trimmed.
    MEMORY_DOC doc("<a><![CDATA[  x<b>&lt;]]y>]] > ]]></a><![CDATA[]]><b>");
    EXPECT_EQ(doc.next(), "a");
    EXPECT_EQ(doc.next(), "x<b>&lt;]]y>]] >");
    EXPECT_FALSE(doc.reader.last_was_tag);
    EXPECT_EQ(doc.next(), "/a");
    // An empty section is still an item, with an empty text, and not the end of the input.
    EXPECT_EQ(doc.next(), "");
    EXPECT_FALSE(doc.reader.last_was_tag);
    EXPECT_EQ(doc.next(), "b");
}

// Reads one item into a heap buffer of exactly len bytes, so that the
// address sanitizer sees any write past it.
struct ITEM_RESULT {
    int kind;
    std::string text;
};
ITEM_RESULT read_one(const std::string& input, int len, int attrs_len = 0, std::string* attrs_out = nullptr) {
    MEMORY_DOC doc(input);
    std::unique_ptr<char[]> buf(new char[len]);
    // Without attrs_len the reader gets a null attribute buffer.
    std::unique_ptr<char[]> attrs(attrs_len ? new char[attrs_len] : nullptr);
    int kind = doc.reader.read_item(buf.get(), len, attrs.get(), attrs_len);
    if (attrs_out && attrs) *attrs_out = attrs.get();
    // The buffer is not initialised, so it is turned into a string only for the kinds that leave
    // an item in it.
    return {kind, kind == ITEM_TAG || kind == ITEM_TEXT || kind == ITEM_CDATA ? std::string(buf.get()) : ""};
}

TEST(XmlReadItem, ItemsOfLenMinusOneFitAndLongerOnesAreTooLong) {
    // Ten bytes hold nine characters and the terminator. The slash of a self-closing tag counts as
    // one of the nine, so eight letters and a slash fit while nine and a slash do not.
    const int len = 10;
    EXPECT_EQ(read_one("<" + std::string(9, 'n') + ">", len).kind, ITEM_TAG);
    EXPECT_EQ(read_one("<" + std::string(9, 'n') + ">", len).text, std::string(9, 'n'));
    EXPECT_EQ(read_one("<" + std::string(10, 'n') + ">", len).kind, ITEM_TOO_LONG);
    EXPECT_EQ(read_one("<" + std::string(8, 'n') + "/>", len).text, std::string(8, 'n') + "/");
    EXPECT_EQ(read_one("<" + std::string(9, 'n') + "/>", len).kind, ITEM_TOO_LONG);
    EXPECT_EQ(read_one(std::string(9, 't') + "<", len).text, std::string(9, 't'));
    EXPECT_EQ(read_one(std::string(10, 't') + "<", len).kind, ITEM_TOO_LONG);
    // One byte has room for the terminator alone, so a single character is already too long.
    EXPECT_EQ(read_one("<x>", 1).kind, ITEM_TOO_LONG);
    EXPECT_EQ(read_one("t<", 1).kind, ITEM_TOO_LONG);
}

TEST(XmlReadItem, AttributesAreCutSilently) {
    std::string attrs;
    // Six bytes keep five characters of the attributes. The result is still ITEM_TAG, so a caller
    // cannot tell that they were cut.
    ITEM_RESULT r = read_one("<tag one=\"1\" two=\"2\">", 16, 6, &attrs);
    EXPECT_EQ(r.kind, ITEM_TAG);
    EXPECT_EQ(r.text, "tag");
    EXPECT_EQ(attrs, "one=\"");
}

TEST(XmlReadItem, CdataThatDoesNotFitRunsToTheEnd) {
    // Budget left after "![CDATA[" is len - 8; the content plus "]]>" must fit in it.
    const int len = 20;
    // Of the 12 left, 8 characters and the end mark take 11. With 9 characters the sum reaches 12
    // and no longer fits.
    EXPECT_EQ(read_one("<![CDATA[abcdefgh]]><next>", len).kind, ITEM_CDATA);
    EXPECT_EQ(read_one("<![CDATA[abcdefgh]]><next>", len).text, "abcdefgh");
    // Reported as the end of the input and not as ITEM_TOO_LONG, so the tag after the section is
    // lost too.
    EXPECT_EQ(read_one("<![CDATA[abcdefghi]]><next>", len).kind, ITEM_EOF);
    EXPECT_EQ(read_one("<![CDATA[" + std::string(5000, 'c') + "]]><a>", len).kind, ITEM_EOF);
    EXPECT_EQ(read_one("<![CDATA[never closed", len).kind, ITEM_EOF);
}

TEST(XmlNextTag, LongNamesAreCutAndOverlongOnesStopTheReader) {
    // There are two limits. A name that could be read is shortened to 246 characters and reading
    // goes on, but one too long to be read ends the items.
    MEMORY_DOC doc("<" + std::string(300, 'n') + "><" + std::string(5000, 'm') + ">");
    EXPECT_EQ(doc.next(), std::string(246, 'n'));
    EXPECT_EQ(doc.next(), "<end>");
    // 4095 characters are the most a text may have here; one more, as below, and the reader stops.
    MEMORY_DOC text_doc(std::string(4095, 't') + "<a>");
    EXPECT_EQ(text_doc.next(), std::string(246, 't'));
    MEMORY_DOC overlong_text(std::string(4096, 't') + "<a>");
    EXPECT_EQ(overlong_text.next(), "<end>");
}

TEST(XmlNextTag, HighBytesAreTextAndMemoryByteFFEndsTheInput) {
    // A char of value FF equals -1 when signed, which is also the end mark of get_char, so the tag
    // after it is not seen. The other high bytes pass through unchanged.
    MEMORY_DOC doc("<a>\xC3\xA9t\xC3\xA9 </a><b>\xFF<c>");
    EXPECT_EQ(doc.next(), "a");
    EXPECT_EQ(doc.next(), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(doc.next(), "/a");
    EXPECT_EQ(doc.next(), "b");
    EXPECT_EQ(doc.next(), "<end>");
}

TEST(XmlNextTag, ReadsFilesAndANulByteEndsThem) {
    SCRATCH_DIR dir;
    std::string content = "<?xml version=\"1.0\"?>\n<doc>\n  <v>\xC3\xA9</v>\n<w>";
    // Added as a single character, because a string literal would be taken only up to its first
    // NUL.
    content += '\0';
    content += "<hidden>";
    std::string path = dir.write("doc.xml", content);
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    TEXT_STREAM stream;
    stream.attach_file(f);
    XML_READER reader(&stream);
    ASSERT_TRUE(reader.expect_document("doc"));
    std::vector<std::string> items;
    while (!reader.next_tag()) items.push_back(reader.current_tag);
    // The stream reads from f during the loop, so the file is closed only afterwards.
    fclose(f);
    EXPECT_EQ(items, (std::vector<std::string>{"v", "\xC3\xA9", "/v", "w"}));
}

TEST(TextStream, GetLineFromMemoryNeedsANewlineAndCutsLongLines) {
    std::string text = "first\nsecond line\nlast";
    TEXT_STREAM stream;
    stream.attach_text(text.c_str());
    // Seven characters and the terminator: "first\n" fits, "second line" is cut after the space,
    // and "last" is refused for its missing newline.
    char buf[8];
    ASSERT_NE(stream.get_line(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "first\n");
    ASSERT_NE(stream.get_line(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "second ");  // the rest of the line is lost
    EXPECT_EQ(stream.get_line(buf, sizeof buf), nullptr);
}

TEST(TextStream, GetCharFromMemoryIsSignedAndStopsAtTheEnd) {
    const char text[] = "a\x80";
    TEXT_STREAM stream;
    stream.attach_text(text);
    EXPECT_EQ(stream.get_char(), 'a');
    // Negative, but different from the -1 that marks the end.
    EXPECT_EQ(stream.get_char(), -128);
    EXPECT_EQ(stream.get_char(), -1);
    EXPECT_EQ(stream.get_char(), -1);  // does not move past the NUL
    // Steps back from the end, so the last character can be read again.
    stream.unget_char('\x80');
    EXPECT_EQ(stream.get_char(), -128);
}

TEST(TextStream, PrintAppendsToTheBufferAndTruncates) {
    char buf[8];
    // Filled with other bytes, so that the empty string below proves that attach_buffer wrote a
    // terminator.
    memset(buf, 'z', sizeof buf);
    TEXT_STREAM stream;
    stream.attach_buffer(buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(stream.print("%s", "hello"), 5);
    // Two of the five digits fit behind "hello", and the eighth byte is the terminator. The return
    // value counts characters asked for, so it does not reveal the cut.
    EXPECT_EQ(stream.print("%d", 12345), 5);  // what vsnprintf would have written
    EXPECT_STREQ(buf, "hello12");
    EXPECT_EQ(stream.print("more"), 4);
    EXPECT_STREQ(buf, "hello12");
}

TEST(TextStream, PrintWritesToAnAttachedFile) {
    SCRATCH_DIR dir;
    std::string path = dir.path() + "/out.xml";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    TEXT_STREAM stream;
    stream.attach_file(f);
    EXPECT_EQ(stream.print("<a>%d</a>\n", 7), 9);
    // Closing writes out what the file still buffers; the check below reads it through a second
    // stream.
    fclose(f);
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "<a>7</a>");
}

}  // namespace
