// Splits a job file into the items vmharbor's reader sees, with their lines.
#include "checker/job_text.h"

#include "checker/job_fields.h"

#include <algorithm>

namespace {

// Cuts the file's bytes into items in one pass, noting where each line starts, and then answers
// questions about positions. index must run once bytes is filled, and again after any change,
// because the other methods search the tables it builds. A stack of open element names gives each
// item its depth. Unclosed tags, comments and CDATA are no failure: the item simply runs to the
// end of the bytes.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && is_blank(s[a])) a++;
    while (b > a && is_blank(s[b - 1])) b--;
    return s.substr(a, b - a);
}

// The reader keeps the characters before the first blank as the name and
// joins every '/' to it wherever it stands.
std::string reader_key(const std::string& inside) {
    // For is_remote x="a/b" the key is "is_remote/": letters after the blank are dropped, but the
    // slash is kept.
    std::string key;
    bool seen_blank = false;
    for (char c : inside) {
        if (is_blank(c)) {
            seen_blank = true;
        } else if (c == '/' || !seen_blank) {
            key += c;
        }
    }
    return key;
}

}  // namespace

void JOB_TEXT::index() {
    line_starts.assign(1, 0);
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] == '\n') line_starts.push_back(i + 1);
    }
    items.clear();
    // Elements that hold others: the root, port_forward and anything the
    // reader does not know (a known value element never nests).
    std::vector<std::string> open;
    size_t i = 0;
    while (i < bytes.size()) {
        if (is_blank(bytes[i])) {
            i++;
            continue;
        }
        JOB_ITEM item;
        item.begin = i;
        item.line = line_of(i);
        item.depth = static_cast<int>(open.size());
        if (bytes[i] != '<') {
            size_t stop = bytes.find('<', i);
            if (stop == std::string::npos) stop = bytes.size();
            item.kind = JOB_ITEM::TEXT;
            item.name = trimmed(bytes.substr(i, stop - i));
            item.key = item.name;
            item.end = stop;
        } else if (bytes.compare(i, 4, "<!--") == 0) {
            size_t stop = bytes.find("-->", i + 4);
            item.kind = JOB_ITEM::COMMENT;
            item.end = stop == std::string::npos ? bytes.size() : stop + 3;
            item.unclosed = stop == std::string::npos;
        } else if (bytes.compare(i, 9, "<![CDATA[") == 0) {
            size_t stop = bytes.find("]]>", i + 9);
            item.kind = JOB_ITEM::CDATA;
            item.unclosed = stop == std::string::npos;
            item.name = bytes.substr(i + 9, (stop == std::string::npos ? bytes.size() : stop) - i - 9);
            item.key = trimmed(item.name);
            item.end = stop == std::string::npos ? bytes.size() : stop + 3;
        } else {
            size_t stop = bytes.find('>', i);
            std::string inside =
                bytes.substr(i + 1, (stop == std::string::npos ? bytes.size() : stop) - i - 1);
            item.end = stop == std::string::npos ? bytes.size() : stop + 1;
            item.key = reader_key(inside);
            std::string name = inside.substr(0, std::min(inside.size(), inside.find_first_of(" \t\r\n")));
            if (inside.size() && inside[0] == '?') {
                item.kind = JOB_ITEM::DECLARATION;
                item.name = inside;
            } else if (name.size() && name[0] == '/') {
                item.kind = JOB_ITEM::END;
                item.name = name.substr(1);
            } else if (inside.size() && inside.back() == '/') {
                item.kind = JOB_ITEM::EMPTY;
                item.name = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
            } else {
                item.kind = JOB_ITEM::START;
                item.name = name;
            }
        }
        if (item.kind == JOB_ITEM::END) {
            auto found = std::find(open.rbegin(), open.rend(), item.name);
            if (found != open.rend()) {
                open.erase(std::next(found).base(), open.end());
                item.depth = static_cast<int>(open.size());
            }
        }
        items.push_back(item);
        i = item.end;
        // What opens a level: the root, a port_forward, and elements
        // inside something unknown (whatever they are, they belong to it).
        if (item.kind == JOB_ITEM::START) {
            bool holds_others = open.empty() || item.name == "port_forward" || open.size() >= 2 ||
                                !is_value_element(item.name);
            if (holds_others) open.push_back(item.name);
        }
    }
}

int JOB_TEXT::line_of(size_t offset) const {
    auto after = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
    return static_cast<int>(after - line_starts.begin());
}

int JOB_TEXT::reading_line(size_t offset) const {
    size_t at = std::min(offset, bytes.size());
    if (at > 0 && at <= bytes.size() && bytes[at - 1] == '<') at--;
    while (at > 0 && is_blank(bytes[at - 1])) at--;
    return line_of(at > 0 ? at - 1 : 0);
}

int JOB_TEXT::item_before(size_t offset) const {
    int found = -1;
    // Items are stored in file order without overlap, so their ends rise and the scan can stop at
    // the first one past offset.
    for (size_t k = 0; k < items.size() && items[k].end <= offset; k++) found = static_cast<int>(k);
    return found;
}
