// The XML reader over arbitrary bytes, from memory and from a file, walked
// the way the record parsers walk it, with buffer sizes the first byte picks
// so that every "does not fit" path is reached; then the text helpers.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "xml/xml_reader.h"
#include "xml/xml_text.h"

namespace {

struct SIZES {
    int item;   // buffer for read_item and read_text: 1..64 bytes
    int attrs;  // attribute buffer: none, 8, 16 or 24 bytes
};

// Offers each tag to the typed readers in turn. The first one that accepts it ends the round, and
// an opening tag nobody wants is skipped as a whole element.
void walk_document(TEXT_STREAM& stream, const SIZES& sizes) {
    XML_READER xp(&stream);
    xp.expect_document("doc");
    std::vector<char> attrs(sizes.attrs);
    std::vector<char> text(sizes.item);
    // An empty vector's data() need not be null, so the case without an attribute buffer passes
    // nullptr explicitly.
    while (!xp.next_tag(sizes.attrs ? attrs.data() : nullptr, sizes.attrs)) {
        FUZZ_CHECK(strlen(xp.current_tag) <= static_cast<size_t>(XML_READER::TAG_NAME_CUT));
        if (!xp.last_was_tag) continue;
        int i = 0;
        double d = 0;
        bool b = false;
        unsigned long ul = 0;
        unsigned long long ull = 0;
        std::string s;
        if (xp.read_int("i", i) || xp.read_double("d", d) || xp.read_bool("b", b) ||
            xp.read_ulong("ul", ul) || xp.read_ulonglong("ull", ull) || xp.read_string("s", s)) {
            continue;
        }
        if (xp.read_text("t", text.data(), sizes.item)) {
            // Strictly less leaves room for the NUL: with a 1-byte buffer only the empty string
            // passes.
            FUZZ_CHECK(strlen(text.data()) < static_cast<size_t>(sizes.item));
            continue;
        }
        if (xp.tag_is("copy")) {
            std::string out;
            copy_element_contents(stream, "</copy>", out);
            continue;
        }
        if (xp.tag_is("copyfixed")) {
            copy_element_contents(stream, "</copyfixed>", text.data(), sizes.item);
            FUZZ_CHECK(strlen(text.data()) < static_cast<size_t>(sizes.item));
            continue;
        }
        if (xp.current_tag[0] != '/') xp.skip_element(xp.current_tag, false, "fuzz");
    }
}

// Only ITEM_EOF ends this loop, so the reader has to reach it on every input. The checks come
// before the return, so the buffers must hold terminated strings at the end of input too.
void read_items(TEXT_STREAM& stream, const SIZES& sizes) {
    XML_READER xp(&stream);
    std::vector<char> buf(sizes.item);
    std::vector<char> attrs(sizes.attrs);
    for (;;) {
        int kind = xp.read_item(buf.data(), sizes.item, sizes.attrs ? attrs.data() : nullptr, sizes.attrs);
        FUZZ_CHECK(kind >= ITEM_COMMENT && kind <= ITEM_TOO_LONG);
        FUZZ_CHECK(strlen(buf.data()) < static_cast<size_t>(sizes.item));
        if (sizes.attrs) FUZZ_CHECK(strlen(attrs.data()) < static_cast<size_t>(sizes.attrs));
        if (kind == ITEM_EOF) return;
    }
}

void text_helpers(const std::string& text, const SIZES& sizes) {
    // The vector starts zero-filled, so out is a valid empty string even if a lookup writes
    // nothing.
    std::vector<char> out(sizes.item);
    find_tag_value(text.c_str(), "<v>", out.data(), sizes.item);
    FUZZ_CHECK(strlen(out.data()) < static_cast<size_t>(sizes.item));
    std::string value;
    find_tag_value(text.c_str(), "<v>", value);
    bool flag = false;
    find_tag_flag(text.c_str(), "f", flag);
    find_attribute_value(text.c_str(), "a=", out.data(), sizes.item);
    FUZZ_CHECK(strlen(out.data()) < static_cast<size_t>(sizes.item));
    escape_xml_text(text.c_str(), out.data(), sizes.item);
    FUZZ_CHECK(strlen(out.data()) < static_cast<size_t>(sizes.item));
    // Decoding works in place, so it gets a writable copy that includes the terminating NUL. The
    // copy has no spare room, hence the check below that the text never grows.
    std::vector<char> decoded(text.c_str(), text.c_str() + text.size() + 1);
    unescape_xml_text(decoded.data());
    FUZZ_CHECK(strlen(decoded.data()) <= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The low six bits pick the item size and the top two the attribute size: a first byte of 200
    // gives 1 + 8 = 9 and 3 * 8 = 24, while 63 gives 64 and 0.
    const SIZES sizes{1 + data[0] % 64, data[0] / 64 * 8};
    const std::vector<char> bytes(data + 1, data + size);
    // In memory the text ends at its first NUL, as a C string does.
    const std::string text(bytes.begin(), bytes.end());
    const std::string c_text = text.c_str();

    TEXT_STREAM memory;
    memory.attach_text(c_text.c_str());
    walk_document(memory, sizes);
    // The walk has consumed the stream, so the text is attached again to let the second pass start
    // at the beginning.
    memory.attach_text(c_text.c_str());
    read_items(memory, sizes);

    // A file hands over every byte, NULs and bytes above 127 included.
    if (!bytes.empty()) {
        // fmemopen takes a non-const buffer, which the const bytes cannot supply.
        std::vector<char> copy(bytes);
        if (FILE* f = fmemopen(copy.data(), copy.size(), "r")) {
            TEXT_STREAM file;
            file.attach_file(f);
            walk_document(file, sizes);
            // Puts the second pass back at the first byte, as attaching again does for the memory
            // stream.
            rewind(f);
            read_items(file, sizes);
            fclose(f);
        }
    }
    text_helpers(c_text, sizes);
    return 0;
}
