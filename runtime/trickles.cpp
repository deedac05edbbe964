// Trickle-up messages, upload requests and their status files, and trickle-down polling.
// Each exchange is a file in the slot directory plus a short notice on a channel.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "xml/soft_link.h"
#include "runtime/runtime_state.h"

namespace {

constexpr const char* TRICKLE_UP_FILE_NAME = "trickle_up.xml";
constexpr const char* UPLOAD_REQUEST_PREFIX = "zarvo_ufr_";
constexpr const char* UPLOAD_STATUS_PREFIX = "zarvo_ufs_";

// The result code after "<status>" on the first line of an upload status file.
bool parse_upload_status(const char* line, int& status) {
    const char* tag = strstr(line, "<status>");
    if (!tag) return false;
    const char* number = tag + strlen("<status>");
    char* end = nullptr;
    errno = 0;
    long value = strtol(number, &end, 0);
    if (errno || end == number) return false;
    status = static_cast<int>(value);
    return true;
}

void read_upload_status_file(const std::string& entry) {
    std::string logical_name = entry.substr(strlen(UPLOAD_STATUS_PREFIX), 255);
    FILE* f = zarvo_open_file(entry.c_str(), "r");
    if (!f) {
        runtime_message("handle_file_upload_status: can't open %s\n", entry.c_str());
        return;
    }
    char line[256];
    bool have_line = fgets(line, sizeof(line), f) != nullptr;
    fclose(f);
    int status = 0;
    if (have_line && parse_upload_status(line, status)) {
        add_upload_status(logical_name, status);
    } else {
        runtime_message("handle_upload_file_status: can't parse %s\n", entry.c_str());
    }
}

}  // namespace

int zarvo_send_trickle_up(const char* variety, const char* text) {
    FILE* f = zarvo_open_file(TRICKLE_UP_FILE_NAME, "wb");
    if (!f) return E_FOPEN;
    fprintf(f, "<variety>%s</variety>\n", variety);
    size_t length = strlen(text);
    bool written = length == 0 || fwrite(text, 1, length, f) == length;
    // A short write may only show when the buffered text reaches the file.
    if (fclose(f) != 0) written = false;
    if (!written) return E_WRITE;
    runtime_state.have_new_trickle_up = true;
    return 0;
}

bool zarvo_trickle_up_waiting() {
    RUNTIME_STATE& rt = runtime_state;
    if (rt.standalone || !rt.shm) return false;
    return rt.have_new_trickle_up || rt.shm->trickle_up.full.load(std::memory_order_acquire);
}

int zarvo_upload_file(const std::string& name) {
    std::string resolved;
    // The resolved path is not needed; resolving only rejects a missing name.
    int rc = resolve_soft_link(name.c_str(), resolved);
    if (rc) return rc;
    std::string request = UPLOAD_REQUEST_PREFIX + name;
    FILE* f = zarvo_open_file(request.c_str(), "w");
    if (!f) return E_FOPEN;
    fclose(f);
    runtime_state.have_new_upload_file = true;
    runtime_state.watch_trickle_down = true;
    return 0;
}

int zarvo_query_upload_status(const std::string& name) {
    int status;
    return find_upload_status(name, status) ? status : E_NOT_FOUND;
}

void handle_upload_file_status() {
    DIR_READER dir(".");
    std::string entry;
    while (dir.next(entry)) {
        if (entry.compare(0, strlen(UPLOAD_STATUS_PREFIX), UPLOAD_STATUS_PREFIX) != 0) continue;
        read_upload_status_file(entry);
    }
}

void send_trickle_notice() {
    RUNTIME_STATE& rt = runtime_state;
    if (!rt.shm) return;
    // Only the flags this notice announces are cleared: one the worker raises
    // while it is sent keeps its notice for the next second.
    bool trickle_up = rt.have_new_trickle_up;
    bool upload_file = rt.have_new_upload_file;
    char msg[64] = "";
    if (trickle_up) append_text_bounded(msg, "<have_new_trickle_up/>\n", sizeof(msg));
    if (upload_file) append_text_bounded(msg, "<have_new_upload_file/>\n", sizeof(msg));
    if (send_msg(rt.shm->trickle_up, msg)) {
        if (trickle_up) rt.have_new_trickle_up = false;
        if (upload_file) rt.have_new_upload_file = false;
    }
}

bool zarvo_poll_trickle_down(char* buf, int size) {
    RUNTIME_STATE& rt = runtime_state;
    rt.watch_trickle_down = true;
    if (!rt.have_trickle_down) return false;
    DIR_READER dir(".");
    std::string entry;
    while (dir.next(entry)) {
        if (entry.find("trickle_down") == std::string::npos) continue;
        // Filled like strncpy: a name that fills the buffer is not terminated.
        strncpy(buf, entry.c_str(), size);
        return true;
    }
    rt.have_trickle_down = false;
    return false;
}
