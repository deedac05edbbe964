// Values that parse but lie outside what vmharbor or VirtualBox accepts, and
// what the host can give.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <strings.h>

#include "checker/check.h"
#include "checker/job_fields.h"

namespace {

// %g drops needless zeros, so 2048.0 is shown as "2048" and 1536.5 keeps its fraction. It rounds
// to six significant digits.
std::string number(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// VirtualBox's least guest memory.
const double LEAST_GUEST_MEMORY_MB = 4;

// Port 0 is not accepted: in a rule it stands for a port that was not given.
bool is_port(int p) { return p >= 1 && p <= 65535; }

void check_os_name(const JOB_TEXT& text, const VBOX_JOB& job, std::vector<FINDING>& out) {
    int line = line_of_element(text, "os_name");
    if (job.os_name.empty()) {
        out.push_back({line, SEVERITY::ERROR, "no <os_name>: VirtualBox needs an OS type to create the VM"});
        return;
    }
    // VirtualBox takes an OS type id in any case.
    for (const std::string& type : known_os_types()) {
        if (strcasecmp(type.c_str(), job.os_name.c_str()) == 0) return;
    }
    std::string message = "<os_name> '" + job.os_name + "' is not an OS type VirtualBox knows";
    std::string near = nearest_name(job.os_name, known_os_types());
    if (!near.empty()) message += " (did you mean '" + near + "'?)";
    out.push_back({line, SEVERITY::ERROR, message});
}

// VirtualBox's storage buses (storagectl --add) and the controller models
// each takes (storagectl --controller), both in any case.
struct BUS {
    const char* type;
    std::vector<const char*> models;
    int ports;  // the most ports a controller of this bus has
};

const std::vector<BUS>& buses() {
    static const std::vector<BUS> table = {
        {"ide", {"PIIX4", "PIIX3", "ICH6"}, 2},
        {"sata", {"IntelAhci"}, 30},
        {"scsi", {"LsiLogic", "BusLogic"}, 16},
        {"floppy", {"I82078"}, 1},
        {"sas", {"LsiLogicSas"}, 8},
        {"usb", {"USB"}, 8},
        {"pcie", {"NVMe"}, 255},
        {"virtio-scsi", {"VirtIO"}, 256},
        {"virtio", {"VirtIO"}, 256},
    };
    return table;
}

std::string joined_models(const BUS& bus) {
    std::string out;
    for (const char* model : bus.models) out += std::string(out.empty() ? "" : " or ") + model;
    return out;
}

void check_controller(const JOB_TEXT& text, const VBOX_JOB& job, std::vector<FINDING>& out) {
    std::string type = job.vm_disk_controller_type, model = job.vm_disk_controller_model;
    // vmharbor's own switch for an ISO image, which needs a third port.
    if (job.enable_isocontextualization && model == "PIIX4") {
        type = "sata";
        model = "IntelAHCI";
    }
    int type_line = line_of_element(text, "vm_disk_controller_type");
    const BUS* bus = nullptr;
    std::string types;
    for (const BUS& candidate : buses()) {
        types += std::string(types.empty() ? "" : ", ") + candidate.type;
        if (strcasecmp(candidate.type, type.c_str()) == 0) bus = &candidate;
    }
    if (!bus) {
        out.push_back({type_line, SEVERITY::ERROR,
                       "<vm_disk_controller_type> '" + type +
                           "' is not a controller type VirtualBox knows (" + types + ")"});
        return;
    }
    bool fits = false;
    for (const char* candidate : bus->models) fits = fits || strcasecmp(candidate, model.c_str()) == 0;
    if (!fits) {
        bool model_given = has_element(text, "vm_disk_controller_model");
        out.push_back({model_given ? line_of_element(text, "vm_disk_controller_model") : type_line,
                       SEVERITY::ERROR,
                       std::string(model_given ? "<vm_disk_controller_model> '" + model + "'"
                                               : "the default controller model '" + model + "'") +
                           " does not fit a " + type +
                           " controller: VirtualBox refuses it (\"Invalid controller "
                           "type\") and the VM is not created; a " +
                           type + " controller takes " + joined_models(*bus)});
        return;
    }
    // The ISO image, the cache disk and the Guest Additions take ports 0, 1 and 2.
    if (job.enable_isocontextualization && bus->ports < 3) {
        out.push_back({type_line, SEVERITY::ERROR,
                       "an ISO image on a " + type + " controller (" + model +
                           "): the Guest Additions need its " +
                           "third port, which it does not have, and the VM is not created; leave the model " +
                           "PIIX4 for vmharbor's sata controller, or choose one with more ports"});
    }
}

void check_machine(const JOB_TEXT& text, const VBOX_JOB& job, const CHECK_OPTIONS& options,
                   std::vector<FINDING>& out) {
    int line = line_of_element(text, "memory_size_mb");
    double memory = options.memory_override ? options.memory_override : job.memory_size_mb;
    // vmharbor rounds a size above 1 MB up and passes the whole MB to VirtualBox.
    if (memory <= 1.0) {
        out.push_back({line, SEVERITY::ERROR,
                       "no memory size (<memory_size_mb> is missing or " + number(job.memory_size_mb) +
                           "): VirtualBox refuses a VM without memory; give the MB as a plain number"});
    } else if (std::ceil(memory) < LEAST_GUEST_MEMORY_MB) {
        out.push_back({line, SEVERITY::ERROR,
                       "a VM of " + number(std::ceil(memory)) + " MB: VirtualBox refuses less than " +
                           number(LEAST_GUEST_MEMORY_MB) +
                           " MB (\"Invalid RAM size\") and the VM is not created"});
    } else if (options.host_memory_mb > 0 && std::ceil(memory) > options.host_memory_mb) {
        out.push_back({line, SEVERITY::ERROR,
                       "the VM's " + number(std::ceil(memory)) + " MB of memory is more than the host's " +
                           number(options.host_memory_mb) + " MB"});
    }
    if (options.ncpus > 0 && options.host_cpus > 0 && std::ceil(options.ncpus) > options.host_cpus) {
        out.push_back({line_of_element(text, "vbox_job"), SEVERITY::ERROR,
                       "the VM's " + number(std::ceil(options.ncpus)) + " CPUs are more than the host's " +
                           std::to_string(options.host_cpus)});
    }
}

// Negative, huge and NaN times are replaced by vmharbor itself (check_replaced_numbers).
void check_times(const JOB_TEXT& text, const VBOX_JOB& job, std::vector<FINDING>& out) {
    int line = line_of_element(text, "minimum_checkpoint_interval");
    if (job.minimum_checkpoint_interval == 0 && !job.disable_automatic_checkpoints) {
        out.push_back(
            {line, SEVERITY::WARNING,
             "<minimum_checkpoint_interval> is 0: after the first, a VM snapshot is taken every second"});
    }
}

// First tells of settings that have no effect without a network, then checks the rules themselves.
// The rules are checked even when the network is off, so their mistakes show before it is turned
// on.
void check_network(const JOB_TEXT& text, const VBOX_JOB& job, std::vector<FINDING>& out) {
    // Ports beyond 0 to 65535 are replaced by vmharbor itself (check_replaced_numbers).
    int guest_line = line_of_element(text, "pf_guest_port");
    if (!job.enable_network) {
        if (job.pf_guest_port)
            out.push_back({guest_line, SEVERITY::WARNING,
                           "<pf_guest_port> without <enable_network/>: the VM has no network and no port is "
                           "forwarded"});
        if (!job.port_forwards.empty())
            out.push_back({line_of_element(text, "port_forward"), SEVERITY::WARNING,
                           "<port_forward> without <enable_network/>: the VM has no network and no port is "
                           "forwarded"});
        if (job.network_bridged_mode)
            out.push_back({line_of_element(text, "network_bridged_mode"), SEVERITY::WARNING,
                           "<network_bridged_mode> without <enable_network/>: the VM has no network"});
    }
    // Holds the host ports of the rules that passed the range test, so two rules without a host
    // port are not told of as a clash on port 0.
    std::set<int> host_ports;
    for (const VBOX_PORT_FORWARD& rule : job.port_forwards) {
        // The line is found by element name, so the findings of this loop share the line of the
        // last port_forward; the port numbers in the message tell which rule is meant.
        int line = line_of_element(text, "port_forward");
        if (!is_port(rule.host_port) || !is_port(rule.guest_port)) {
            // From 8080 to 70000 is told here. From 0 to 80 is not, as the reader has already
            // noted the missing host port.
            if (rule.host_port && rule.guest_port)  // missing ports are told by the reader's own lines
                out.push_back({line, SEVERITY::ERROR,
                               "a port_forward from " + std::to_string(rule.host_port) + " to " +
                                   std::to_string(rule.guest_port) + " names a port outside 1 to 65535"});
        } else if (!host_ports.insert(rule.host_port).second) {
            // insert reports false when the port is already in the set: of two rules with host
            // port 8080, the second gives this finding.
            out.push_back({line, SEVERITY::ERROR,
                           "host port " + std::to_string(rule.host_port) + " is forwarded twice"});
        }
    }
}

}  // namespace

// Reports each number that vmharbor would exchange for another, as an ERROR, since the job then
// runs with a value its author did not write. The job is not const here: the check works on the
// caller's copy.
void check_replaced_numbers(const JOB_TEXT& text, VBOX_JOB& job, std::vector<FINDING>& out) {
    for (const std::string& line : check_numbers_as_vmharbor_does(job)) {
        // "WARNING: <field> of <value> is out of range (...); <value> is used instead."
        std::string message = line.compare(0, 9, "WARNING: ") == 0 ? line.substr(9) : line;
        // The first word of the message is the field's name, which is also the name of its
        // element. If no element has that name, the finding falls back to the root's line.
        std::string field = message.substr(0, message.find(' '));
        out.push_back({line_of_element(text, field), SEVERITY::ERROR, "vmharbor replaces it: " + message});
    }
}

void check_values(const JOB_TEXT& text, const VBOX_JOB& job, const CHECK_OPTIONS& options,
                  std::vector<FINDING>& out) {
    check_os_name(text, job, out);
    check_machine(text, job, options, out);
    check_controller(text, job, out);
    check_times(text, job, out);
    check_network(text, job, out);
}
