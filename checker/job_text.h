// The job file as text: its bytes, line numbers, and the items (tags, texts,
// comments) it splits into, each with where it stands. vmharbor's own reader
// decides what the job means; these items let the checker say on which line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct JOB_ITEM {
    enum KIND { START, END, EMPTY, TEXT, CDATA, COMMENT, DECLARATION };
    KIND kind;
    std::string name;       // tag name (without '/'), or the trimmed text
    std::string key;        // what the job reader calls this item in its log lines
    size_t begin;           // offset of its first byte
    size_t end;             // offset just past its last byte
    int line;               // line of its first byte, from 1
    int depth;              // 0 for the root, 1 for the job's own elements, ...
    bool unclosed = false;  // a comment or CDATA section that the file ends in
};

struct JOB_TEXT {
    std::string bytes;
    std::vector<size_t> line_starts;
    std::vector<JOB_ITEM> items;

    // Splits bytes into lines and items.
    void index();
    // Line (from 1) of a byte offset.
    int line_of(size_t offset) const;
    // The line where the reader stood when it had read up to offset: a text
    // is read one '<' past its end, and blanks before it do not count.
    int reading_line(size_t offset) const;
    // Index of the last item that ends at or before offset, or -1.
    int item_before(size_t offset) const;
};
