// The job description: defaults and the reading of "vbox_job.xml".
#include "job/vbox_job.h"

#include <cstdio>

#include "job/job_fields.h"
#include "job/wrapper_log.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "xml/soft_link.h"
#include "xml/xml_reader.h"

INTERMEDIATE_UPLOAD_FILE::INTERMEDIATE_UPLOAD_FILE() : requested(false), finished(false) {}

INTERMEDIATE_UPLOAD_FILE::INTERMEDIATE_UPLOAD_FILE(const std::string& name)
    : file(name), requested(false), finished(false) {}

VBOX_JOB::VBOX_JOB() { clear(); }

void VBOX_JOB::clear() {
    os_name.clear();
    vm_disk_controller_type = "ide";
    vm_disk_controller_model = "PIIX4";
    memory_size_mb = 0;
    enable_lumo_dataformat = false;
    enable_isocontextualization = false;
    enable_cache_disk = false;
    enable_network = false;
    network_bridged_mode = false;
    enable_shared_directory = false;
    enable_floppyio = false;
    enable_remotedesktop = false;
    enable_tesk = false;
    enable_graphics_support = false;
    enable_vm_savestate_usage = false;
    disable_automatic_checkpoints = false;
    allow_software_emulation = false;
    job_duration = 0;
    fraction_done_filename.clear();
    pf_guest_port = 0;
    pf_host_port = 0;
    port_forwards.clear();
    minimum_checkpoint_interval = 600.0;
    intermediate_upload_files.clear();
    completion_trigger_file.clear();
    temporary_exit_trigger_file.clear();
}

namespace {

int parse_job_document(XML_READER& xp, VBOX_JOB& job) {
    if (!xp.expect_document("vbox_job")) return E_XML_SYNTAX;
    while (!xp.next_tag()) {
        if (!xp.last_was_tag) {
            wrapper_log("VBOX_JOB::parse(): unexpected text %s", xp.current_tag);
            continue;
        }
        if (xp.tag_is("/vbox_job")) return 0;
        if (read_job_field(xp, job)) continue;
        // Not skipped: its text and end tag are reported as they come.
        wrapper_log("VBOX_JOB::parse(): unexpected text %s", xp.current_tag);
    }
    return E_XML_SYNTAX;
}

}  // namespace

int VBOX_JOB::parse() {
    char path[1024];
    resolve_soft_link("vbox_job.xml", path, sizeof path);
    FILE* f = zarvo_open_regular_file(path);
    if (!f) {
        wrapper_log("VBOX_JOB::parse(): can't open job file %s", path);
        return E_FOPEN;
    }
    int result = parse_file(f);
    fclose(f);
    return result;
}

int VBOX_JOB::parse_file(FILE* f) {
    TEXT_STREAM stream;
    stream.attach_file(f);
    XML_READER xp(&stream);
    return parse_job_document(xp, *this);
}
