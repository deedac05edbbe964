// The table of the job file's elements, each with the reader that stores its
// value; the kind of value follows from the member it is stored in.
#include "job/job_fields.h"

#include <string>

#include "job/vbox_job.h"
#include "job/wrapper_log.h"
#include "xml/xml_reader.h"

namespace {

bool read_value(XML_READER& xp, const char* name, std::string& v) { return xp.read_string(name, v); }
bool read_value(XML_READER& xp, const char* name, double& v) { return xp.read_double_saturating(name, v); }
bool read_value(XML_READER& xp, const char* name, int& v) { return xp.read_int_saturating(name, v); }
bool read_value(XML_READER& xp, const char* name, bool& v) { return xp.read_bool(name, v); }

// A list element adds one entry each time it comes.
template <class ENTRY>
bool read_value(XML_READER& xp, const char* name, std::vector<ENTRY>& list) {
    std::string entry;
    if (!xp.read_string(name, entry)) return false;
    list.emplace_back(entry);
    return true;
}

constexpr FIELD_KIND kind_of(const std::string*) { return FIELD_KIND::TEXT; }
constexpr FIELD_KIND kind_of(const double*) { return FIELD_KIND::NUMBER; }
constexpr FIELD_KIND kind_of(const int*) { return FIELD_KIND::INTEGER; }
constexpr FIELD_KIND kind_of(const bool*) { return FIELD_KIND::FLAG; }
template <class ENTRY>
constexpr FIELD_KIND kind_of(const std::vector<ENTRY>*) {
    return FIELD_KIND::TEXT;
}

template <class RECORD>
struct FIELD_READER {
    JOB_FIELD field;
    bool (*read)(XML_READER& xp, const char* name, RECORD& record);
};

template <class MEMBER>
struct MEMBER_OF;
template <class RECORD, class T>
struct MEMBER_OF<T RECORD::*> {
    using record = RECORD;
    using type = T;
};

// The row of an element whose value is stored in the member M.
template <auto M>
FIELD_READER<typename MEMBER_OF<decltype(M)>::record> field(const char* name) {
    using RECORD = typename MEMBER_OF<decltype(M)>::record;
    using T = typename MEMBER_OF<decltype(M)>::type;
    return {{name, kind_of(static_cast<const T*>(nullptr))},
            [](XML_READER& xp, const char* tag, RECORD& record) { return read_value(xp, tag, record.*M); }};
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

bool read_port_forward(XML_READER& xp, const char* name, VBOX_JOB& job) {
    if (!xp.tag_is(name)) return false;
    VBOX_PORT_FORWARD rule;
    rule.parse(xp);  // a rule without its ports is still kept
    add_port_forward(job, rule);
    return true;
}

const std::vector<FIELD_READER<VBOX_JOB>>& job_readers() {
    static const std::vector<FIELD_READER<VBOX_JOB>> table = {
        field<&VBOX_JOB::os_name>("os_name"),
        field<&VBOX_JOB::vm_disk_controller_type>("vm_disk_controller_type"),
        field<&VBOX_JOB::vm_disk_controller_model>("vm_disk_controller_model"),
        field<&VBOX_JOB::memory_size_mb>("memory_size_mb"),
        field<&VBOX_JOB::job_duration>("job_duration"),
        field<&VBOX_JOB::minimum_checkpoint_interval>("minimum_checkpoint_interval"),
        field<&VBOX_JOB::fraction_done_filename>("fraction_done_filename"),
        field<&VBOX_JOB::enable_lumo_dataformat>("enable_lumo_dataformat"),
        field<&VBOX_JOB::enable_network>("enable_network"),
        field<&VBOX_JOB::network_bridged_mode>("network_bridged_mode"),
        field<&VBOX_JOB::enable_shared_directory>("enable_shared_directory"),
        field<&VBOX_JOB::enable_floppyio>("enable_floppyio"),
        field<&VBOX_JOB::enable_cache_disk>("enable_cache_disk"),
        field<&VBOX_JOB::enable_isocontextualization>("enable_isocontextualization"),
        field<&VBOX_JOB::enable_remotedesktop>("enable_remotedesktop"),
        field<&VBOX_JOB::enable_tesk>("enable_tesk"),
        field<&VBOX_JOB::enable_graphics_support>("enable_graphics_support"),
        field<&VBOX_JOB::enable_vm_savestate_usage>("enable_vm_savestate_usage"),
        field<&VBOX_JOB::disable_automatic_checkpoints>("disable_automatic_checkpoints"),
        field<&VBOX_JOB::allow_software_emulation>("allow_software_emulation"),
        field<&VBOX_JOB::pf_guest_port>("pf_guest_port"),
        field<&VBOX_JOB::pf_host_port>("pf_host_port"),
        field<&VBOX_JOB::copy_to_shared>("copy_to_shared"),
        field<&VBOX_JOB::trickle_trigger_files>("trickle_trigger_file"),
        field<&VBOX_JOB::completion_trigger_file>("completion_trigger_file"),
        field<&VBOX_JOB::temporary_exit_trigger_file>("temporary_exit_trigger_file"),
        field<&VBOX_JOB::intermediate_upload_files>("intermediate_upload_file"),
        {{"port_forward", FIELD_KIND::RULE}, read_port_forward},
    };
    return table;
}

const std::vector<FIELD_READER<VBOX_PORT_FORWARD>>& rule_readers() {
    static const std::vector<FIELD_READER<VBOX_PORT_FORWARD>> table = {
        field<&VBOX_PORT_FORWARD::host_port>("host_port"),
        field<&VBOX_PORT_FORWARD::guest_port>("guest_port"),
        field<&VBOX_PORT_FORWARD::is_remote>("is_remote"),
        field<&VBOX_PORT_FORWARD::nports>("nports"),
    };
    return table;
}

template <class RECORD>
std::vector<JOB_FIELD> fields_of(const std::vector<FIELD_READER<RECORD>>& readers) {
    std::vector<JOB_FIELD> fields;
    for (const FIELD_READER<RECORD>& reader : readers) fields.push_back(reader.field);
    return fields;
}

template <class RECORD>
bool read_with(const std::vector<FIELD_READER<RECORD>>& readers, XML_READER& xp, RECORD& record) {
    for (const FIELD_READER<RECORD>& reader : readers) {
        if (reader.read(xp, reader.field.name, record)) return true;
    }
    return false;
}

}  // namespace

const std::vector<JOB_FIELD>& job_fields() {
    static const std::vector<JOB_FIELD> fields = fields_of(job_readers());
    return fields;
}

const std::vector<JOB_FIELD>& rule_fields() {
    static const std::vector<JOB_FIELD> fields = fields_of(rule_readers());
    return fields;
}

bool read_job_field(XML_READER& xp, VBOX_JOB& job) { return read_with(job_readers(), xp, job); }

bool read_rule_field(XML_READER& xp, VBOX_PORT_FORWARD& rule) { return read_with(rule_readers(), xp, rule); }
