// Seeded random documents built from the reader's markup pieces, read
// with small exact-size buffers: every result must stay within its
// buffer (the sanitizer build also sees any access past one).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "xml/tests/xml_test_support.h"
#include "xml/xml_reader.h"
#include "xml/xml_text.h"

namespace {

const char* const pieces[] = {"<",        ">",    "/",    " ",    "a",    "b",   "!--", "-->",
                              "![CDATA[", "]]>",  "&lt;", "&#",   "5",    "0x1", ";",   "\n",
                              "<a>",      "</a>", "<b/>", "\xff", "\xc3", "=\"", "?xml"};

// Joins 0 to 39 pieces, so the empty document occurs too. Neighbouring pieces can form larger
// markup: "&#", "5" and ";" make one complete reference.
std::string random_document(std::mt19937& rng) {
    std::string doc;
    int count = static_cast<int>(rng() % 40);
    for (int i = 0; i < count; i++) doc += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    return doc;
}

// Gives size itself when no terminator lies within the buffer, so a result below size proves the
// text is terminated without reading beyond it.
size_t bounded_length(const char* buf, int size) { return strnlen(buf, static_cast<size_t>(size)); }

TEST(XmlReaderRobustness, RandomDocumentsStayWithinEveryBuffer) {
    std::mt19937 rng(20261222);
    for (int iteration = 0; iteration < 20000; iteration++) {
        std::string doc = random_document(rng);
        TEXT_STREAM stream;
        stream.attach_text(doc.c_str());
        XML_READER reader(&stream);
        reader.expect_document("a");
        // next_tag returns nonzero at the end of input; the limit of 100 steps bounds the walk in
        // any case.
        for (int step = 0; step < 100 && !reader.next_tag(); step++) {
            ASSERT_LE(strlen(reader.current_tag), 246u) << doc;
            int len = 1 + static_cast<int>(rng() % 12);
            // Lengths run from 1 to 12; a length of 1 has room for the terminator alone.
            std::unique_ptr<char[]> buf(new char[len]);
            int i;
            double d;
            bool b;
            std::string s;
            if (reader.read_int("a", i) || reader.read_double("b", d) || reader.read_bool("a", b) ||
                reader.read_string("a", s)) {
                continue;
            }
            if (reader.read_text("b", buf.get(), len)) {
                ASSERT_LT(bounded_length(buf.get(), len), static_cast<size_t>(len)) << doc;
                continue;
            }
            // Skipping on about half of these steps makes read_item start both right after a tag
            // and after a skipped element.
            if (rng() % 2) reader.skip_element(reader.current_tag, false, "test");
            // A length of 0 goes with a null pointer, which covers callers that want no
            // attributes.
            int attrs_len = static_cast<int>(rng() % 6);
            std::unique_ptr<char[]> attrs(attrs_len ? new char[attrs_len] : nullptr);
            int kind = reader.read_item(buf.get(), len, attrs.get(), attrs_len);
            ASSERT_GE(kind, ITEM_COMMENT);
            ASSERT_LE(kind, ITEM_TOO_LONG);
            ASSERT_LT(bounded_length(buf.get(), len), static_cast<size_t>(len)) << doc;
            if (kind == ITEM_TAG && attrs_len) {
                ASSERT_LT(bounded_length(attrs.get(), attrs_len), static_cast<size_t>(attrs_len)) << doc;
            }
        }
        int out_size = 1 + static_cast<int>(rng() % 20);
        std::unique_ptr<char[]> out(new char[out_size]);
        escape_xml_text(doc.c_str(), out.get(), out_size);
        ASSERT_LT(bounded_length(out.get(), out_size), static_cast<size_t>(out_size)) << doc;
        std::string decoded = doc;
        unescape_xml_text(&decoded[0]);
        ASSERT_LE(strlen(decoded.c_str()), doc.size());
        if (find_tag_value(doc.c_str(), "<a>", out.get(), out_size)) {
            ASSERT_LT(bounded_length(out.get(), out_size), static_cast<size_t>(out_size)) << doc;
        }
        // Checked without looking at a result, because the buffer must hold a terminated string
        // even when the attribute is absent.
        find_attribute_value(doc.c_str(), "a", out.get(), out_size);
        ASSERT_LT(bounded_length(out.get(), out_size), static_cast<size_t>(out_size)) << doc;
        // The end tag always comes, so nothing is reported on standard error.
        std::string element_lines = doc + "\n</a>\n";
        TEXT_STREAM lines;
        lines.attach_text(element_lines.c_str());
        if (copy_element_contents(lines, "</a>", out.get(), out_size) == 0) {
            ASSERT_LT(bounded_length(out.get(), out_size), static_cast<size_t>(out_size)) << doc;
        }
    }
}

}  // namespace
