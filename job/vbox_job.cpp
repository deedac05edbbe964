// The job description: defaults and the reading of "vbox_job.xml".
#include "job/vbox_job.h"

#include <cstdio>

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

// Offers the current tag to the readers of the plain fields.
bool read_field(XML_READER& xp, VBOX_JOB& job) {
    if (xp.read_string("vm_disk_controller_type", job.vm_disk_controller_type)) return true;
    if (xp.read_string("vm_disk_controller_model", job.vm_disk_controller_model)) return true;
    if (xp.read_string("os_name", job.os_name)) return true;
    if (xp.read_double_saturating("memory_size_mb", job.memory_size_mb)) return true;
    if (xp.read_double_saturating("job_duration", job.job_duration)) return true;
    if (xp.read_double_saturating("minimum_checkpoint_interval", job.minimum_checkpoint_interval)) return true;
    if (xp.read_string("fraction_done_filename", job.fraction_done_filename)) return true;
    if (xp.read_bool("enable_lumo_dataformat", job.enable_lumo_dataformat)) return true;
    if (xp.read_bool("enable_network", job.enable_network)) return true;
    if (xp.read_bool("network_bridged_mode", job.network_bridged_mode)) return true;
    if (xp.read_bool("enable_shared_directory", job.enable_shared_directory)) return true;
    if (xp.read_bool("enable_floppyio", job.enable_floppyio)) return true;
    if (xp.read_bool("enable_cache_disk", job.enable_cache_disk)) return true;
    if (xp.read_bool("enable_isocontextualization", job.enable_isocontextualization)) return true;
    if (xp.read_bool("enable_remotedesktop", job.enable_remotedesktop)) return true;
    if (xp.read_bool("enable_tesk", job.enable_tesk)) return true;
    if (xp.read_bool("enable_graphics_support", job.enable_graphics_support)) return true;
    if (xp.read_bool("enable_vm_savestate_usage", job.enable_vm_savestate_usage)) return true;
    if (xp.read_bool("disable_automatic_checkpoints", job.disable_automatic_checkpoints)) return true;
    if (xp.read_int_saturating("pf_guest_port", job.pf_guest_port)) return true;
    if (xp.read_int_saturating("pf_host_port", job.pf_host_port)) return true;
    return false;
}

// Offers the current tag to the readers of the file lists and trigger names.
bool read_file_entry(XML_READER& xp, VBOX_JOB& job) {
    std::string name;
    if (xp.read_string("copy_to_shared", name)) {
        job.copy_to_shared.push_back(name);
        return true;
    }
    if (xp.read_string("trickle_trigger_file", name)) {
        job.trickle_trigger_files.push_back(name);
        return true;
    }
    if (xp.read_string("completion_trigger_file", job.completion_trigger_file)) return true;
    if (xp.read_string("temporary_exit_trigger_file", job.temporary_exit_trigger_file)) return true;
    if (xp.read_string("intermediate_upload_file", name)) {
        job.intermediate_upload_files.emplace_back(name);
        return true;
    }
    return false;
}

const int HIGHEST_PORT = 65535;

// A number outside what VirtualBox takes is replaced by its nearest bound,
// with the WARNING every number from outside gets when it is replaced.
int bounded_number(const char* field, int value, int lowest, int highest) {
    int bounded = value < lowest ? lowest : value > highest ? highest : value;
    if (bounded != value) {
        wrapper_log("WARNING: %s of %d is out of range (%d to %d); %d is used instead.", field, value, lowest,
                    highest, bounded);
    }
    return bounded;
}

// A rule with nports stands for that many consecutive single-port rules, as
// many as there are ports from its first ones up to the last port.
void add_port_forward(VBOX_JOB& job, const VBOX_PORT_FORWARD& read) {
    VBOX_PORT_FORWARD rule = read;
    // 0 is a port left out, which the rule's reader has told already.
    if (rule.host_port) rule.host_port = bounded_number("host_port", rule.host_port, 1, HIGHEST_PORT);
    if (rule.guest_port) rule.guest_port = bounded_number("guest_port", rule.guest_port, 1, HIGHEST_PORT);
    if (rule.nports) {
        int first = rule.host_port > rule.guest_port ? rule.host_port : rule.guest_port;
        rule.nports = bounded_number("nports", rule.nports, 0, HIGHEST_PORT + 1 - first);
    }
    if (!rule.nports) {
        job.port_forwards.push_back(rule);
        return;
    }
    for (int i = 0; i < rule.nports; i++) {
        VBOX_PORT_FORWARD single = rule;
        single.host_port = rule.host_port + i;
        single.guest_port = rule.guest_port + i;
        single.nports = 0;
        job.port_forwards.push_back(single);
    }
}

int parse_job_document(XML_READER& xp, VBOX_JOB& job) {
    if (!xp.expect_document("vbox_job")) return E_XML_SYNTAX;
    while (!xp.next_tag()) {
        if (!xp.last_was_tag) {
            wrapper_log("VBOX_JOB::parse(): unexpected text %s", xp.current_tag);
            continue;
        }
        if (xp.tag_is("/vbox_job")) return 0;
        if (read_field(xp, job) || read_file_entry(xp, job)) continue;
        if (xp.tag_is("port_forward")) {
            VBOX_PORT_FORWARD rule;
            rule.parse(xp);  // a rule without its ports is still kept
            add_port_forward(job, rule);
            continue;
        }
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
