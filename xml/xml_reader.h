// Character streams and the forward-only pull reader that every XML file of
// the program goes through.  The reader knows elements holding text or
// further elements, comments, CDATA sections and an optional declaration;
// it never writes past the buffers it is given.
#pragma once

#include <cstdio>
#include <string>

// Kinds of item returned by XML_READER::read_item and read_markup.
enum {
    ITEM_COMMENT = 1,   // a comment was skipped; the caller reads on
    ITEM_EOF = 2,       // the input ended before the item was complete
    ITEM_CDATA = 3,     // a CDATA section's content is in the buffer
    ITEM_TAG = 4,       // a tag name is in the buffer
    ITEM_TEXT = 5,      // text is in the buffer
    ITEM_TOO_LONG = 6,  // the item does not fit the buffer
};

// A character source and sink: a stdio FILE or a piece of memory.
// The stream owns none of the objects it points to.
struct TEXT_STREAM {
    char* out_buf;        // fixed output buffer that print appends to
    int out_size;         // size of out_buf in bytes
    const char* in_text;  // read cursor in a NUL-terminated text
    FILE* file;           // file read or written

    TEXT_STREAM();

    void attach_file(FILE* f);
    void attach_text(const char* text);
    // Makes buf empty; print then appends to it, truncating at size.
    void attach_buffer(char* buf, int size);

    // Next character: 0..255 from a file, a signed char from memory,
    // -1 at the end.  0 and -1 both mean end of input to the reader.
    int get_char();
    // Pushes back the character just read (in memory: one byte back).
    void unget_char(int ch);
    // One line with its newline, at most len-1 bytes; null at the end.
    // In memory a last line without a newline is not returned.
    char* get_line(char* buf, int len);
    int print(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Forward-only reader over a TEXT_STREAM; see the record parsers for the
// calling pattern (expect_document, then a next_tag loop offering each tag
// to the typed readers).
struct XML_READER {
    static constexpr int TAG_BUFFER_SIZE = 4096;
    static constexpr int TAG_NAME_CUT = 246;
    static constexpr int SCRATCH_SIZE = 256;
    static constexpr int STRING_SCRATCH_SIZE = 262144;

    char current_tag[TAG_BUFFER_SIZE];  // last tag name (or text) read by next_tag
    bool last_was_tag;
    TEXT_STREAM* stream;  // not owned

    explicit XML_READER(TEXT_STREAM* s);

    // One item (text, tag, CDATA) into buf; comments are skipped.
    int read_item(char* buf, int len, char* attrs, int attrs_len);
    // The markup after a '<' that has already been read.
    int read_markup(char* buf, int len, char* attrs, int attrs_len);

    bool expect_document(const char* root);
    // True means the input ended or an item did not fit: the caller stops.
    bool next_tag(char* attrs = nullptr, int attrs_len = 0);
    bool next_item(char* buf, int len, bool& is_tag, char* attrs, int attrs_len);
    bool tag_is(const char* name) const;

    // Typed readers: false at once when current_tag is not their element;
    // true once the whole element up to its end tag is consumed.
    bool read_int(const char* name, int& v);
    bool read_double(const char* name, double& v);
    // The same for a caller that bounds the value itself: a number beyond the
    // type's range is taken as its nearest end (INT_MAX, INT_MIN; infinity of
    // its sign; for a double too small, what strtod gives) instead of refused.
    bool read_int_saturating(const char* name, int& v);
    bool read_double_saturating(const char* name, double& v);
    bool read_bool(const char* name, bool& v);
    bool read_ulong(const char* name, unsigned long& v);
    bool read_ulonglong(const char* name, unsigned long long& v);
    bool read_text(const char* name, char* buf, int len);
    bool read_string(const char* name, std::string& s);

    // Consumes an element nobody recognised (pass current_tag as tag).
    void skip_element(const char* tag, bool verbose, const char* where);
};

// Appends the lines that follow up to the line holding end_tag (not kept).
// 0, or -112 when the input ends first.
int copy_element_contents(TEXT_STREAM& in, const char* end_tag, std::string& out);
// The same into a fixed buffer; -112 also as soon as a line does not fit.
int copy_element_contents(TEXT_STREAM& in, const char* end_tag, char* out, int out_size);
