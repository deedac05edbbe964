#include "driver/vbox_checkpoint.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/durable_file.h"
#include "job/wrapper_log.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "xml/xml_reader.h"

const char* const CHECKPOINT_FILENAME = "vbox_checkpoint.xml";
const char* const WEBAPI_FILENAME = "vbox_webapi.xml";
const char* const REMOTE_DESKTOP_FILENAME = "vbox_remote_desktop.xml";

namespace {

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats twice: the first vsnprintf measures, the second fills a string of that length. The first
// call uses up its va_list, so the second needs the copy. A formatting error gives an empty
// string.
std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

// One warning when the checkpoint first cannot be written, one note when it
// can again: a full disk must not fill the log once a second.
bool g_checkpoint_write_failing = false;

void note_checkpoint_write(bool written, int error) {
    if (!written && !g_checkpoint_write_failing) {
        wrapper_log(
            "WARNING: Cannot write checkpoint file '%s' (%s); the task goes on, but a restart "
            "would not know how far it got.",
            CHECKPOINT_FILENAME, strerror(error));
    }
    if (written && g_checkpoint_write_failing) {
        wrapper_log("NOTE: Checkpoint file '%s' written again.", CHECKPOINT_FILENAME);
    }
    g_checkpoint_write_failing = !written;
}

// Elapsed and CPU time of a checkpoint: seconds, finite and not negative; more than about
// thirty years is no time a task has run.
const double LONGEST_TIME = 1e9;

bool usable_time(double& seconds, const char* field) {
    if (std::isfinite(seconds) && seconds >= 0 && seconds <= LONGEST_TIME) return true;
    wrapper_log("WARNING: Checkpoint file '%s' holds an unusable %s (%f); taken as 0.", CHECKPOINT_FILENAME,
                field, seconds);
    seconds = 0;
    return false;
}

bool usable_port(int& port, const char* field) {
    if (port >= 0 && port <= 65535) return true;
    wrapper_log("WARNING: Checkpoint file '%s' holds an unusable %s (%d); taken as 0.", CHECKPOINT_FILENAME,
                field, port);
    port = 0;
    return false;
}

// The port files tell whoever looks into the slot where to connect; they
// describe the VM as first created, so they are written only once.
void write_port_file_once(const char* path, const char* format, int port) {
    if (zarvo_path_exists(path)) return;
    // The format must take exactly one int.
    write_file_durably(path, format_text(format, port));
}

}  // namespace

VBOX_CHECKPOINT::VBOX_CHECKPOINT() { clear(); }

VBOX_CHECKPOINT::~VBOX_CHECKPOINT() { clear(); }

void VBOX_CHECKPOINT::clear() {
    elapsed_time = 0.0;
    cpu_time = 0.0;
    webapi_port = 0;
    remote_desktop_port = 0;
    fraction_done = 0.0;
}

int VBOX_CHECKPOINT::parse() {
    FILE* f = zarvo_open_regular_file(CHECKPOINT_FILENAME);
    if (!f) {
        wrapper_log("VBOX_JOB::parse(): can't open checkpoint file %s", CHECKPOINT_FILENAME);
        return E_FOPEN;
    }
    TEXT_STREAM stream;
    stream.attach_file(f);
    XML_READER xp(&stream);
    if (!xp.expect_document("vbox_checkpoint")) {
        fclose(f);
        return E_XML_SYNTAX;
    }
    while (!xp.next_tag()) {
        if (!xp.last_was_tag) {
            wrapper_log("VBOX_CHECKPOINT::parse(): unexpected text %s", xp.current_tag);
            continue;
        }
        if (xp.tag_is("/vbox_checkpoint")) {
            fclose(f);
            return 0;
        }
        if (xp.read_double("elapsed_time", elapsed_time)) continue;
        if (xp.read_double("cpu_time", cpu_time)) continue;
        if (xp.read_int("webapi_port", webapi_port)) continue;
        if (xp.read_int("remote_desktop_port", remote_desktop_port)) continue;
        if (xp.read_double("fraction_done", fraction_done)) continue;
        wrapper_log("VBOX_CHECKPOINT::parse(): unexpected text %s", xp.current_tag);
    }
    fclose(f);
    return E_XML_SYNTAX;
}

bool VBOX_CHECKPOINT::keep_usable_values() {
    bool usable = usable_time(elapsed_time, "elapsed_time");
    usable = usable_time(cpu_time, "cpu_time") && usable;
    usable = usable_port(webapi_port, "webapi_port") && usable;
    usable = usable_port(remote_desktop_port, "remote_desktop_port") && usable;
    if (!(fraction_done >= 0 && fraction_done <= 1)) {
        wrapper_log("WARNING: Checkpoint file '%s' holds an unusable fraction_done (%f); taken as 0.",
                    CHECKPOINT_FILENAME, fraction_done);
        fraction_done = 0;
        usable = false;
    }
    return usable;
}

int VBOX_CHECKPOINT::write_checkpoint() {
    bool written = write_file_durably(
        CHECKPOINT_FILENAME,
        format_text("<vbox_checkpoint>\n"
                    "    <elapsed_time>%f</elapsed_time>\n"
                    "    <cpu_time>%f</cpu_time>\n"
                    "    <webapi_port>%d</webapi_port>\n"
                    "    <remote_desktop_port>%d</remote_desktop_port>\n"
                    "    <fraction_done>%f</fraction_done>\n"
                    "</vbox_checkpoint>\n",
                    elapsed_time, cpu_time, webapi_port, remote_desktop_port, fraction_done));
    note_checkpoint_write(written, errno);
    write_port_file_once(WEBAPI_FILENAME, "<webapi>\n  <host_port>%d</host_port>\n</webapi>\n", webapi_port);
    write_port_file_once(REMOTE_DESKTOP_FILENAME,
                         "<remote_desktop>\n  <host_port>%d</host_port>\n</remote_desktop>\n",
                         remote_desktop_port);
    return 0;
}

// The ports are written again from the fields: an object that was not given them would replace the
// saved ones with zeros.
void VBOX_CHECKPOINT::update(double elapsed, double cpu) {
    elapsed_time = elapsed;
    cpu_time = cpu;
    write_checkpoint();
}
