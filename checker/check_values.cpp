// Values that parse but lie outside what vmharbor or VirtualBox accepts, and
// what the host can give.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "checker/check.h"
#include "checker/job_fields.h"

namespace {

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char beyond ASCII may have, hence
    // the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// %g drops needless zeros, so 2048.0 is shown as "2048" and 1536.5 keeps its fraction. It rounds
// to six significant digits.
std::string number(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Port 0 is not accepted: in a rule it stands for a port that was not given.
bool is_port(int p) { return p >= 1 && p <= 65535; }

void check_os_name(const JOB_TEXT& text, const VBOX_JOB& job, std::vector<FINDING>& out) {
    int line = line_of_element(text, "os_name");
    if (job.os_name.empty()) {
        out.push_back({line, SEVERITY::ERROR, "no <os_name>: VirtualBox needs an OS type to create the VM"});
        return;
    }
    const std::vector<std::string>& types = known_os_types();
    // The match is exact, upper and lower case included. A near miss goes on to the spelling hint,
    // which is left out when nearest_name returns nothing.
    if (std::find(types.begin(), types.end(), job.os_name) != types.end()) return;
    std::string message = "<os_name> '" + job.os_name + "' is not an OS type VirtualBox knows";
    std::string near = nearest_name(job.os_name, types);
    if (!near.empty()) message += " (did you mean '" + near + "'?)";
    out.push_back({line, SEVERITY::ERROR, message});
}

// Compares what the VM asks for with what the host has, then looks at the disk controller. A host
// figure of 0 means unknown, and its comparison is skipped, so a run without host data gives no
// false alarms.
void check_machine(const JOB_TEXT& text, const VBOX_JOB& job, const CHECK_OPTIONS& options,
                   std::vector<FINDING>& out) {
    int line = line_of_element(text, "memory_size_mb");
    // An override of 0 means that none was given, and the job's own number counts.
    double memory = options.memory_override ? options.memory_override : job.memory_size_mb;
    // Catches a missing size, which is 0, and also negative sizes and anything up to 1 MB.
    if (memory <= 1.0) {
        out.push_back({line, SEVERITY::ERROR,
                       "no memory size (<memory_size_mb> is missing or " + number(job.memory_size_mb) +
                           "): VirtualBox refuses a VM without memory; give the MB as a plain number"});
    } else if (options.host_memory_mb > 0 && std::ceil(memory) > options.host_memory_mb) {
        out.push_back({line, SEVERITY::ERROR,
                       "the VM's " + number(std::ceil(memory)) + " MB of memory is more than the host's " +
                           number(options.host_memory_mb) + " MB"});
    }
    // A fraction of a CPU is rounded up: 3.5 becomes 4, which fits a host with 4 CPUs and is
    // refused on one with 3.
    if (options.ncpus > 0 && options.host_cpus > 0 && std::ceil(options.ncpus) > options.host_cpus) {
        out.push_back({line_of_element(text, "vbox_job"), SEVERITY::ERROR,
                       "the VM's " + number(std::ceil(options.ncpus)) + " CPUs are more than the host's " +
                           std::to_string(options.host_cpus)});
    }
    // The names here must be written in lower case, because the job's value is lowered before the
    // lookup: "SATA" is found as "sata".
    static const std::set<std::string> types = {"ide", "sata", "scsi", "sas", "floppy", "usb", "pcie", "virtio"};
    if (!types.count(lower(job.vm_disk_controller_type))) {
        out.push_back({line_of_element(text, "vm_disk_controller_type"), SEVERITY::ERROR,
                       "<vm_disk_controller_type> '" + job.vm_disk_controller_type +
                           "' is not a controller type VirtualBox knows (ide, sata, scsi, sas, floppy, usb, pcie, "
                           "virtio)"});
    }
    // As with the types, an entry with a capital letter would never match.
    static const std::set<std::string> models = {"piix3",  "piix4",  "ich6",  "intelahci", "lsilogic", "lsilogicsas",
                                                 "buslogic", "i82078", "usb",  "nvme",      "virtio"};
    if (!models.count(lower(job.vm_disk_controller_model))) {
        out.push_back({line_of_element(text, "vm_disk_controller_model"), SEVERITY::ERROR,
                       "<vm_disk_controller_model> '" + job.vm_disk_controller_model +
                           "' is not a controller chipset VirtualBox knows (PIIX3, PIIX4, ICH6, IntelAhci, "
                           "LSILogic, LSILogicSAS, BusLogic, I82078, USB, NVMe, VirtIO)"});
    }
}

// Negative, huge and NaN times are replaced by vmharbor itself (check_replaced_numbers).
void check_times(const JOB_TEXT& text, const VBOX_JOB& job, std::vector<FINDING>& out) {
    int line = line_of_element(text, "minimum_checkpoint_interval");
    // An interval of 0 does no harm when automatic checkpoints are disabled, so both settings are
    // looked at.
    if (job.minimum_checkpoint_interval == 0 && !job.disable_automatic_checkpoints) {
        out.push_back({line, SEVERITY::WARNING,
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

// The order of these calls shows in the report where findings share a line, for example when
// several missing elements all fall back to the root.
void check_values(const JOB_TEXT& text, const VBOX_JOB& job, const CHECK_OPTIONS& options,
                  std::vector<FINDING>& out) {
    check_os_name(text, job, out);
    check_machine(text, job, options, out);
    check_times(text, job, out);
    check_network(text, job, out);
}
