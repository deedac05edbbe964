// graphics_status.xml: a snapshot of the task's progress and the client's requests for a
// separate graphics program.

#include <cstdio>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/procs.h"
#include "runtime/runtime_state.h"
#include "xml/xml_reader.h"

namespace {

// Passes progress figures and five request flags between programs through a small XML file, which
// one function writes and the other parses. Tag names in the writer's format string and in the
// reader must stay equal, because the reader passes over names it does not know without an error.
// A snapshot counts as complete only once the closing graphics_status tag has been met, so a file
// read while half written gives E_XML_SYNTAX.
constexpr const char* GRAPHICS_STATUS_FILE_NAME = "graphics_status.xml";

// The five request flags of the zarvo_status block, up to its end tag.
void read_status_block(XML_READER& reader, CLIENT_STATUS& status) {
    while (!reader.next_tag()) {
        if (!reader.last_was_tag) continue;
        if (reader.tag_is("/zarvo_status")) return;
        int value = 0;
        if (reader.read_int("no_heartbeat", value)) {
            status.no_heartbeat = value;
        } else if (reader.read_int("suspended", value)) {
            status.suspended = value;
        } else if (reader.read_int("quit_request", value)) {
            status.quit_request = value;
        } else if (reader.read_int("abort_request", value)) {
            status.abort_request = value;
        } else if (reader.read_int("network_suspended", value)) {
            status.network_suspended = value;
        }
    }
}

}  // namespace

int zarvo_write_graphics_status(double cpu_time, double elapsed_time, double fraction_done) {
    FILE* f = zarvo_open_file(GRAPHICS_STATUS_FILE_NAME, "w");
    if (!f) return 0;
    const CLIENT_STATUS& status = zarvo_client_status;
    fprintf(f,
            "<graphics_status>\n"
            "    <updated_time>%f</updated_time>\n"
            "    <cpu_time>%f</cpu_time>\n"
            "    <elapsed_time>%f</elapsed_time>\n"
            "    <fraction_done>%f</fraction_done>\n"
            "    <zarvo_status>\n"
            "        <no_heartbeat>%d</no_heartbeat>\n"
            "        <suspended>%d</suspended>\n"
            "        <quit_request>%d</quit_request>\n"
            "        <abort_request>%d</abort_request>\n"
            "        <network_suspended>%d</network_suspended>\n"
            "    </zarvo_status>\n"
            "</graphics_status>\n",
            wall_time(), cpu_time, elapsed_time, fraction_done, static_cast<int>(status.no_heartbeat),
            static_cast<int>(status.suspended), static_cast<int>(status.quit_request),
            static_cast<int>(status.abort_request), static_cast<int>(status.network_suspended));
    fclose(f);
    return 0;
}

int zarvo_read_graphics_status(double& updated_time, double& cpu_time, double& elapsed_time,
                               double& fraction_done, CLIENT_STATUS& status) {
    FILE* f = zarvo_open_file(GRAPHICS_STATUS_FILE_NAME, "r");
    if (!f) return E_FOPEN;
    updated_time = cpu_time = elapsed_time = fraction_done = 0;
    status = CLIENT_STATUS();
    TEXT_STREAM stream;
    stream.attach_file(f);
    XML_READER reader(&stream);
    int rc = E_XML_SYNTAX;
    if (reader.expect_document("graphics_status")) {
        while (!reader.next_tag()) {
            if (!reader.last_was_tag) continue;
            if (reader.tag_is("/graphics_status")) {
                rc = 0;
                break;
            }
            if (reader.tag_is("zarvo_status")) {
                read_status_block(reader, status);
                continue;
            }
            if (reader.read_double("updated_time", updated_time)) continue;
            if (reader.read_double("cpu_time", cpu_time)) continue;
            if (reader.read_double("elapsed_time", elapsed_time)) continue;
            if (reader.read_double("fraction_done", fraction_done)) continue;
            reader.skip_element(reader.current_tag, false, "zarvo_read_graphics_status");
        }
    }
    fclose(f);
    return rc;
}
