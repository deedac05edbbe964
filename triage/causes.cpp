// The causes, one table row each with the texts that mark it, in the order
// they are tried: the specific texts vmharbor writes for a failure come before
// the general ways a run can end.
#include "triage/causes.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "platform/errors.h"
#include "triage/task_log.h"

namespace {

// Signs are tried in this order, so a specific text vmharbor writes for a
// failure wins over a general one.
const std::vector<CAUSE> CAUSES = {
    {"vmharbor_crashed",
     OUTCOME::FINAL,
     "vmharbor itself crashed (exit 193; the log has its stack trace)",
     {},
     nullptr},
    {"launch_given_up",
     OUTCOME::FINAL,
     "the VM never came online in several launches in a row",
     {{"in a row; this task is given up."}},
     nullptr},
    {"vm_died_too_often",
     OUTCOME::FINAL,
     "the VM's process ended unexpectedly in several runs in a row, with no checkpoint between them",
     {{"with no checkpoint between them; this task is given up."}},
     nullptr},
    {"virtualization_disabled",
     OUTCOME::FINAL,
     "virtualization disabled in the BIOS",
     {{"Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED"}},
     nullptr},
    {"virtualization_missing",
     OUTCOME::FINAL,
     "the processor lacks virtualization",
     {{"your processor does not support the required feature"}},
     nullptr},
    {"another_hypervisor",
     OUTCOME::TEMPORARY,
     "another hypervisor holds the hardware acceleration",
     {{"another hypervisor has locked the hardware acceleration"}},
     nullptr},
    {"host_out_of_memory",
     OUTCOME::TEMPORARY,
     "the host ran out of memory",
     {{"NOTE: VirtualBox has failed to allocate enough memory"}},
     nullptr},
    {"guest_out_of_memory",
     OUTCOME::FINAL,
     "the guest ran out of memory",
     {{"ERROR: VM reports there is not enough memory to finish the task."}},
     nullptr},
    // QEMU without KVM, where the job does not allow emulation (where it does, the task runs on);
    // before VirtualBox's causes, whose lines --hypervisor auto may have left on its way to QEMU.
    {"kvm_missing",
     OUTCOME::TEMPORARY,
     "QEMU: no KVM on the host, and the job does not allow emulation",
     {{"KVM hardware acceleration not detected", "The job does not allow emulation"}},
     nullptr},
    {"kvm_no_permission",
     OUTCOME::TEMPORARY,
     "QEMU: no permission to open /dev/kvm, and the job does not allow emulation",
     {{"KVM hardware acceleration cannot be used: no permission", "The job does not allow emulation"}},
     nullptr},
    {"kvm_held",
     OUTCOME::TEMPORARY,
     "QEMU: another hypervisor holds KVM, and the job does not allow emulation",
     {{"KVM hardware acceleration is locked by another hypervisor", "The job does not allow emulation"}},
     nullptr},
    {"kvm_runs_no_guest",
     OUTCOME::TEMPORARY,
     "QEMU: KVM runs no guest on the host, and the job does not allow emulation",
     {{"KVM hardware acceleration does not run virtual machines", "The job does not allow emulation"}},
     nullptr},
    {"virtualbox_too_old",
     OUTCOME::TEMPORARY,
     "VirtualBox too old",
     {{"Incompatible version of VirtualBox detected."}},
     nullptr},
    {"kernel_module_missing",
     OUTCOME::TEMPORARY,
     "VirtualBox's kernel module not loaded",
     {{"WARNING: The vboxdrv kernel module is not loaded."}},
     nullptr},
    {"qemu_not_found",
     OUTCOME::TEMPORARY,
     "QEMU missing, too old or not answering",
     {{"Feature: Hypervisor QEMU", "Could not detect VM Hypervisor."}},
     nullptr},
    {"virtualbox_not_found",
     OUTCOME::TEMPORARY,
     "VirtualBox missing or not answering",
     {{"Could not detect VM Hypervisor."}},
     nullptr},
    {"service_not_answering",
     OUTCOME::TEMPORARY,
     "VirtualBox's service not answering",
     {{"Could not communicate with VM Hypervisor."}},
     nullptr},
    {"sandbox_window",
     OUTCOME::TEMPORARY,
     "a client running as a service cannot show the VM's window",
     {{"NOTE: ZARVO cannot be installed as a service and run VirtualBox in headfull mode"}},
     nullptr},
    {"needs_acceleration",
     OUTCOME::TEMPORARY,
     "a 64-bit guest without hardware acceleration",
     {{"ERROR: Invalid configuration.  VM type requires acceleration"}},
     nullptr},
    {"session_lock",
     OUTCOME::TEMPORARY,
     "another program held the VM's session lock",
     {{"NOTE: VM session lock error encountered."},
      {"ERROR: VM task failed to pause", "is already locked for a session"},
      {"ERROR: VM task failed to resume", "is already locked for a session"}},
     nullptr},
    {"environment_cleanup",
     OUTCOME::TEMPORARY,
     "VirtualBox or the host failed during the launch (a command that hung, died or flooded, a lost service, "
     "a VM "
     "left running)",
     {{"ZARVO will be notified that it needs to clean up the environment."}},
     nullptr},
    {"never_online",
     OUTCOME::TEMPORARY,
     "the VM stopped before it came online, or was not online in time",
     {{"NOTE: VM stopped before it ever came online."},
      {"NOTE: VM failed to enter an online state within the timeout period."}},
     nullptr},
    {"checkpoint_failed",
     OUTCOME::TEMPORARY,
     "a checkpoint (snapshot) failed",
     {{"ERROR: Checkpoint maintenance failed"}},
     nullptr},
    {"lost_heartbeat",
     OUTCOME::TEMPORARY,
     "no heartbeat from the client for 30 s",
     {{"No heartbeat from client for 30 sec"}},
     nullptr},
    {"client_gone",
     OUTCOME::TEMPORARY,
     "the client's process was gone",
     {{"ZARVO client no longer exists"}},
     nullptr},
    {"slot_locked",
     OUTCOME::TEMPORARY,
     "another process held the slot's lock file",
     {{"Can't acquire lockfile", " - exiting"}},
     nullptr},
    {"guest_temporary_exit",
     OUTCOME::TEMPORARY,
     "the guest asked for a temporary exit",
     {{"VM Temporary Exit File Detected."}},
     "VM Temporary Exit Message: "},
    {"init_data_unreadable",
     OUTCOME::TEMPORARY,
     "init_data.xml there but unreadable (the client wrote it badly)",
     {{"Init data file is there but cannot be read"}},
     nullptr},
    {"shared_name_refused",
     OUTCOME::FINAL,
     "the job names a shared file '.', '..' or with a '/' (exit -225)",
     {{"a file in the shared directory may not be named"}},
     nullptr},
    {"job_file_missing",
     OUTCOME::FINAL,
     "vbox_job.xml missing",
     {{"ERROR: Cannot parse job file: -108"}},
     nullptr},
    {"job_file_unreadable",
     OUTCOME::FINAL,
     "vbox_job.xml unreadable (run vmharbor-check on it)",
     {{"ERROR: Cannot parse job file: "}},
     "ERROR: Cannot parse job file: "},
    {"vm_process_died",
     OUTCOME::TEMPORARY,
     "the VM's process ended unexpectedly (killed or crashed) while the VM ran",
     {{"NOTE: The VM's process ended unexpectedly"}},
     nullptr},
    // Logs of the versions that ended such a task for good.
    {"vm_crashed",
     OUTCOME::FINAL,
     "the VM process crashed",
     {{"VM Premature Shutdown Detected.", "new = 'aborted')"}},
     nullptr},
    {"guru_meditation",
     OUTCOME::FINAL,
     "the VM stopped in a guru meditation (its virtual CPU failed)",
     {{"VM Premature Shutdown Detected.", "new = 'gurumeditation')"}},
     nullptr},
    {"stopped_early",
     OUTCOME::FINAL,
     "the guest stopped before the job duration",
     {{"VM Premature Shutdown Detected."}},
     nullptr},
    // Told by the finish status and what the log says of the end.
    {"completed", OUTCOME::COMPLETED, "the guest wrote its completion file", {}, nullptr},
    {"guest_failure", OUTCOME::FINAL, "the guest reported a failure", {}, nullptr},
    {"guest_shut_down", OUTCOME::COMPLETED, "the guest shut down by itself", {}, nullptr},
    {"job_duration", OUTCOME::COMPLETED, "the job duration was reached", {}, nullptr},
    {"aborted", OUTCOME::FINAL, "aborted by the client", {}, nullptr},
    {"vm_setup_failed", OUTCOME::FINAL, "a VirtualBox command setting up the VM failed", {}, nullptr},
    {"register_only",
     OUTCOME::FINAL,
     "only registered the VM, as --register_only asks (exit -108)",
     {},
     nullptr},
    {"other_final", OUTCOME::FINAL, "ended with a status, no cause recognised", {}, nullptr},
    // Told by the run's last line, or by a run that followed it.
    {"time_used_up", OUTCOME::FINAL, "the job's time was used up before the start (exit 197)", {}, nullptr},
    {"quit", OUTCOME::TEMPORARY, "quit by the client (VM stopped for a restart)", {}, nullptr},
    {"no_end", OUTCOME::UNKNOWN, "no end in the log (killed, time limit, or the host stopped)", {}, nullptr},
};

// Where `marker` last occurs in `text`, or npos. Forward searches, which
// look for the marker's first byte first, are far quicker than a search
// backwards over a long log.
size_t find_last(const std::string& text, const std::string& marker) {
    size_t last = std::string::npos;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) last = at;
    return last;
}

// The text after `marker` up to the end of its line, without a final '.'.
std::string rest_of_line(const std::string& run, const std::string& marker) {
    size_t at = find_last(run, marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    size_t end = run.find('\n', at);
    std::string text = run.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text.size() > 80 ? text.substr(0, 77) + "..." : text;
}

// What vmharbor itself said in a run, apart from what it relays: the text of
// its own lines with their continuation lines (its notes, the VBoxManage
// commands and outputs it quotes). Left out are the guest's lines it relays
// ("Guest Log: ..."), the VirtualBox logs it copies in (which hold the guest's
// lines too), and, in `said`, the guest's own messages it quotes.
struct OWN_TEXT {
    std::string said;    // for the signs of a cause
    std::string quoted;  // said, with the guest's completion and exit messages
    std::string last;    // the text of the last own line
};

OWN_TEXT own_text(const std::string& run) {
    OWN_TEXT own;
    own.said = own.quoted = "\n";  // every line, the first too, follows a newline
    enum { OWN, GUEST, COPIED_LOG } part = GUEST;
    bool message = false;  // the current own line quotes the guest
    auto keep = [&own, &message](std::string_view text) {
        if (!message) own.said.append(text.data(), text.size()).push_back('\n');
        own.quoted.append(text.data(), text.size()).push_back('\n');
    };
    std::string_view last;
    size_t at = 0;
    while (at < run.size()) {
        size_t end = run.find('\n', at);
        if (end == std::string::npos) end = run.size();
        std::string_view line(run.data() + at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t prefix = own_line_prefix(line);
        if (prefix) {
            std::string_view text = line.substr(prefix);
            if (text.compare(0, 10, "Guest Log:") == 0) {
                part = GUEST;
                continue;
            }
            part = OWN;
            message = text.compare(0, 22, "VM Completion Message:") == 0 ||
                      text.compare(0, 26, "VM Temporary Exit Message:") == 0;
            keep(text);
            last = text;
            continue;
        }
        if (part == GUEST || part == COPIED_LOG) continue;
        // The copied logs run from their heading to the next own line.
        if (line == "    Hypervisor System Log:") {
            part = COPIED_LOG;
            continue;
        }
        keep(line);
    }
    own.last = std::string(last);
    return own;
}

// The status of the run's last "called zarvo_finish(N)" line, or false.
bool finish_status(const OWN_TEXT& own, int& status) {
    static const std::string marker = "called zarvo_finish(";
    size_t at = find_last(own.said, marker);
    if (at == std::string::npos || own.said[at - 1] != '\n') return false;
    status = atoi(own.said.c_str() + at + marker.size());
    return true;
}

// vmharbor's words when it ends a run temporarily, to be started again.
bool says_temporary_exit(const OWN_TEXT& own) {
    for (const char* words :
         {"will be rescheduled for another time", "Rescheduling execution for a later date",
          "the task will be restarted later"}) {
        if (own.said.find(words) != std::string::npos) return true;
    }
    return false;
}

// The first message line of VirtualBox ("VBoxManage: error: ...") in the
// output quoted after the last failed command, without its prefix; or "".
std::string virtualbox_message(const std::string& said) {
    size_t failed = find_last(said, "\nError in ");
    if (failed == std::string::npos) return "";
    static const std::string marker = "VBoxManage: error: ";
    for (size_t at = said.find(marker, failed); at != std::string::npos; at = said.find(marker, at + 1)) {
        size_t end = said.find('\n', at);
        std::string text = said.substr(
            at + marker.size(), end == std::string::npos ? std::string::npos : end - at - marker.size());
        if (text.compare(0, 8, "Details:") != 0 && !text.empty()) return text;
    }
    return "";
}

RUN_VERDICT verdict(const char* id, const std::string& detail = "") { return {&find_cause(id), detail}; }

}  // namespace

const std::vector<CAUSE>& known_causes() { return CAUSES; }

const CAUSE& find_cause(const std::string& id) {
    for (const CAUSE& c : CAUSES) {
        if (id == c.id) return c;
    }
    throw std::invalid_argument("vmharbor-triage knows no cause " + id);
}

const char* outcome_words(OUTCOME outcome) {
    switch (outcome) {
        case OUTCOME::COMPLETED:
            return "completed";
        case OUTCOME::FINAL:
            return "ended finally";
        case OUTCOME::TEMPORARY:
            return "ended temporarily";
        case OUTCOME::UNKNOWN:
            break;
    }
    return "no end recorded";
}

namespace {

// The signal of vmharbor's own crash report ("SIGSEGV: segmentation violation"
// and a stack trace), or "".
std::string crash_signal(const std::string& run) {
    size_t trace = find_last(run, "\nStack trace (");
    if (trace == std::string::npos) return "";
    size_t line = run.rfind('\n', trace - 1);
    line = line == std::string::npos ? 0 : line + 1;
    if (run.compare(line, 3, "SIG") != 0) return "";
    size_t colon = run.find(':', line);
    return colon < trace ? run.substr(line, colon - line) : "";
}

}  // namespace

namespace {

// How a run that called zarvo_finish ended, when no sign told it.
RUN_VERDICT finish_verdict(const OWN_TEXT& own, int status) {
    auto has = [&own](const char* text) { return own.said.find(text) != std::string::npos; };
    if (has("VM Completion File Detected.")) {
        if (status == 0) return verdict("completed");
        std::string message = rest_of_line(own.quoted, "VM Completion Message: ");
        return verdict("guest_failure", message.empty() ? "status " + std::to_string(status) : message);
    }
    if (has("Virtual machine exited.")) return verdict("guest_shut_down");
    if (status == 0) return verdict("job_duration");
    if (status == 194) return verdict("aborted");
    std::string step = rest_of_line(own.said, "\nError in ");
    if (!step.empty()) {
        step = step.substr(0, step.find(" for VM"));
        std::string message = virtualbox_message(own.said);
        return verdict("vm_setup_failed", message.empty() ? step : step + ": " + message);
    }
    // --register_only: the VM is made and removed again without a start.
    if (status == E_FOPEN && (has("\nCreate VM. (") || has("\nRegister VM. (")) && !has("\nStarting VM. ("))
        return verdict("register_only");
    return verdict("other_final", std::to_string(status) + " (" + zarvo_error_text(status) + ")");
}

}  // namespace

RUN_VERDICT judge_run(const std::string& run, bool restarted) {
    std::string signal = crash_signal(run);
    if (!signal.empty()) return verdict("vmharbor_crashed", signal);
    OWN_TEXT own = own_text(run);
    auto has = [&own](const char* text) { return own.said.find(text) != std::string::npos; };

    // The finish line, or vmharbor's words for a temporary exit, tell the
    // outcome; a cause is sought among the causes of that outcome.
    int status = 0;
    bool finished = finish_status(own, status);
    OUTCOME outcome = finished                   ? (status == 0 ? OUTCOME::COMPLETED : OUTCOME::FINAL)
                      : says_temporary_exit(own) ? OUTCOME::TEMPORARY
                                                 : OUTCOME::UNKNOWN;
    for (const CAUSE& c : CAUSES) {
        if (outcome != OUTCOME::UNKNOWN && c.outcome != outcome) continue;
        for (const SIGN& sign : c.signs) {
            if (std::all_of(sign.begin(), sign.end(), has)) {
                RUN_VERDICT found = {&c, c.detail_after ? rest_of_line(own.quoted, c.detail_after) : ""};
                found.finished = finished;
                found.status = status;
                return found;
            }
        }
    }

    if (finished) {
        RUN_VERDICT found = finish_verdict(own, status);
        found.finished = true;
        found.status = status;
        return found;
    }
    // The start-up stops right after this line when no time is left.
    if (own.last.rfind("Detected: Minimum checkpoint interval", 0) == 0) return verdict("time_used_up");
    if (own.last == "Successfully stopped VM." || own.last == "Powering off VM." || restarted)
        return verdict("quit");
    return verdict("no_end");
}

std::string virtualbox_version(const std::string& run) {
    static const std::string marker = "Detected: VirtualBox VboxManage Interface (Version: ";
    // The last line of vmharbor's own that begins with the marker (a relayed
    // guest line holds it after "Guest Log: ", and a copied log never at the
    // start of an own line).
    size_t at = std::string::npos;
    for (size_t found = run.find(marker); found != std::string::npos; found = run.find(marker, found + 1)) {
        size_t line = run.rfind('\n', found);
        line = line == std::string::npos ? 0 : line + 1;
        if (own_line_prefix(std::string_view(run).substr(line, found - line + marker.size())) == found - line)
            at = found;
    }
    if (at == std::string::npos) return "";
    at += marker.size();
    size_t end = at;
    while (end < run.size() &&
           (isalnum(static_cast<unsigned char>(run[end])) || run[end] == '.' || run[end] == '_'))
        end++;
    std::string version = run.substr(at, end - at);
    return !version.empty() && isdigit(static_cast<unsigned char>(version[0])) ? version : "unreadable";
}

// The service's heading is tried first; the VM log's is used if that is absent or names no system.
// Only the first occurrence of each marker is examined.
std::string host_kind(const std::string& log) {
    // "VirtualBox XPCOM Server 6.1.50r161033 linux.amd64 release log" heads the service's log.
    for (const char* marker : {"VirtualBox XPCOM Server ", "VirtualBox VM "}) {
        size_t at = log.find(marker);
        if (at == std::string::npos) continue;
        size_t end = log.find('\n', at);
        // Cuts the search to the heading line, so a system named further down in the log is not
        // picked up.
        std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        for (const char* os : {"linux.", "win.", "darwin.", "solaris.", "freebsd."}) {
            size_t p = line.find(os);
            if (p == std::string::npos) continue;
            // The name runs to the next space: "linux.amd64 release log" gives "linux.amd64". At
            // the end of the line npos takes the rest.
            size_t stop = line.find(' ', p);
            return line.substr(p, stop == std::string::npos ? std::string::npos : stop - p);
        }
    }
    return "";
}
