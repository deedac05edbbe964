// Queries about the running VM: its process, CPU time, priority and
// network counters.
#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "platform/errors.h"
#include "platform/procs.h"
#include "vm/output_text.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"

// Sums every counter of the form c="<number>" in a statistics listing.
double sum_statistics_counters(const std::string& output) {
    double total = 0;
    const std::string marker = "c=\"";
    size_t at = output.find(marker);
    while (at != std::string::npos) {
        size_t start = at + marker.size();
        size_t end = output.find('"', start);
        double counter =
            atof(output.substr(start, end == std::string::npos ? std::string::npos : end - start).c_str());
        // A counter too large for a double is no byte count; one infinite counter of each sign
        // would make the sum NaN, which the client would then be sent as the traffic.
        if (std::isfinite(counter)) total += counter;
        if (end == std::string::npos) break;
        at = output.find(marker, end + 1);
    }
    return total;
}

namespace {

const unsigned VM_LOG_HEAD_BYTES = 1 << 20;

}  // namespace

namespace vboxmanage {

int VBOX_VM::find_vm_process_id() {
    std::string log;
    // The line comes early in the log; the guest may flood the rest of it.
    read_vm_log(log, false, VM_LOG_HEAD_BYTES);
    bool found = false;
    std::string pid = value_after(log, "Process ID: ", found);
    if (!found || pid.empty()) return E_NOT_FOUND;
    vm_process_id = static_cast<int32_t>(atol(pid.c_str()));
    return 0;
}

int VBOX_VM::get_vm_exit_status(int& status) {
    int word = 0;
    // Without a known VM process there is nothing to wait for; waitpid would
    // take 0 (or a negative id) as "any child" and report a stranger's status.
    // The VM process is normally not our child either, so this usually reaps
    // nothing and the status stays 0.
    if (vm_process_id > 0) waitpid(vm_process_id, &word, WNOHANG);
    status = word;
    return 0;
}

double VBOX_VM::measure_vm_cpu_time() {
    double seconds = process_tree_cpu_seconds(vm_process_id);
    if (seconds > vm_cpu_seconds) vm_cpu_seconds = seconds;
    return vm_cpu_seconds;
}

namespace {

int query_counters(VBOX_BASE& vm, const char* statistics, const char* label, double& bytes) {
    std::string command = "debugvm " + shell_quote(vm.vm_name) + " " + statistics;
    std::string output;
    int rc = vm.run_vboxmanage(command, output, label, true, true, true);
    if (rc) return rc;
    bytes = sum_statistics_counters(output);
    return 0;
}

}  // namespace

int VBOX_VM::query_bytes_sent(double& bytes) {
    return query_counters(*this, "statistics --pattern \"/Devices/*/TransmitBytes\" ", "get bytes sent",
                          bytes);
}

int VBOX_VM::query_bytes_received(double& bytes) {
    return query_counters(*this, "statistics --pattern \"/Devices/*/ReceiveBytes\" ", "get bytes received",
                          bytes);
}

// Every thread of the VM process and of what it started: its virtual CPUs run
// in threads made before it is reniced.
int VBOX_VM::set_low_priority() {
    if (!vm_process_id) return 0;
    return set_process_tree_priority(vm_process_id, 10);
}

int VBOX_VM::set_normal_priority() {
    if (!vm_process_id) return 0;
    return set_process_tree_priority(vm_process_id, 0);
}

}  // namespace vboxmanage
