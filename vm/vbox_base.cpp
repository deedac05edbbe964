// VBOX_BASE: construction, the command runner as members, and the base
// operations that need no VirtualBox command syntax of their own.
#include "vm/vbox_vm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "job/wrapper_log.h"
#include "floppy/floppy_io.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "vm/output_readers.h"
#include "vm/vboxmanage_runner.h"

namespace {

// The buffer stops growing here: a working directory that needs more is none
// that VirtualBox could use.
const size_t MOST_PATH_BYTES = 1 << 20;

}  // namespace

VBOX_BASE::VBOX_BASE()
    : most_guest_cpus(0),
      floppy(nullptr),
      last_guest_log_time{0, 0, 0, 0},
      guest_log_process_id(0),
      vm_cpu_seconds(0),
      vm_suspended(false),
      vm_network_suspended(false),
      online(false),
      saving(false),
      restoring(false),
      crashed(false),
      stuck(false),
      state_saved(false),
      guest_boots_afresh(false),
      register_only(false),
      remote_desktop_port(0),
      headless(true),
      vm_process_id(0),
      vm_process_wait_status(-1),
      start_network_throttle_kb(-1),
      state_reads(0),
      launch_failure_step(LAUNCH_STEP::NONE),
      launch_failure_code(0),
      disk_query_result(0),
      clock(&system_clock()) {
    clear();
}

VBOX_BASE::~VBOX_BASE() {
    delete floppy;
    floppy = nullptr;
}

int VBOX_BASE::run_vboxmanage(std::string& arguments, std::string& output, const std::string& label,
                              bool log_error, bool retry_failures, bool log_trace) {
    return ::run_vboxmanage(arguments, output, label, log_error, retry_failures, log_trace, *clock);
}

int VBOX_BASE::vbm_popen(const std::string& command_line, std::string& output) {
    return ::vbm_popen(command_line, output);
}

void VBOX_BASE::append_replay_line(const std::string& command_line) { ::append_replay_line(command_line); }

void VBOX_BASE::append_trace_entry(const std::string& command_line, const std::string& output, int code) {
    ::append_trace_entry(command_line, output, code);
}

int VBOX_BASE::read_hypervisor_version() {
    std::string command = "--version ";
    std::string output;
    int rc = run_vboxmanage(command, output, "version check", true, true, true);
    if (rc) return rc;
    std::string other_lines;
    hypervisor_version = hypervisor_version_text(output, other_lines);
    if (!other_lines.empty()) {
        wrapper_log("WARNING: VBoxManage printed more than its version:\n%s", other_lines.c_str());
    }
    return 0;
}

bool VBOX_BASE::version_newer_than(int major, int minor, int release) {
    return version_text_newer_than(hypervisor_version, major, minor, release);
}

bool VBOX_BASE::get_working_directory(std::string& dir) {
    // A slot may lie deeper than any fixed buffer: the buffer grows until the
    // path fits. An empty result would put the VM's files under "/".
    std::vector<char> buffer(256);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() >= MOST_PATH_BYTES) {
            dir.clear();
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
    dir = buffer.data();
    return !dir.empty();
}

bool VBOX_BASE::machine_file_exists() {
    std::string cwd;
    get_working_directory(cwd);
    std::string path = cwd + "/" + vm_base_name + "/" + vm_base_name + ".vbox";
    return zarvo_path_exists(path.c_str());
}

int VBOX_BASE::receive_from_floppy(std::string& data) {
    if (!enable_floppyio || !floppy) return 1;
    data = floppy->receive();
    return 0;
}

int VBOX_BASE::send_to_floppy(const std::string& data) {
    if (!enable_floppyio || !floppy) return 1;
    // The guest takes the message when it is ready; nothing waits for it.
    floppy->send(data);
    return 0;
}

bool VBOX_BASE::open_floppy_channel() {
    if (!enable_floppyio || floppy) return true;
    floppy = new FloppyIONS::FloppyIO(floppy_image_file, FloppyIONS::F_NOCREATE | FloppyIONS::F_NORESET);
    if (floppy->ready()) return true;
    wrapper_log("WARNING: Cannot open the floppy image '%s' (%d: %s); the guest gets no init data.",
                floppy_image_file.c_str(), floppy->last_error, floppy->error_text.c_str());
    delete floppy;
    floppy = nullptr;
    return false;
}

int VBOX_BASE::launch_service() { return E_EXEC; }

int VBOX_BASE::launch_vm_process() {
    std::string program = headless ? "VboxHeadless.exe" : "VirtualBox.exe";
    std::string startvm = "--startvm";
    std::string last = headless ? "--vrde config" : "--no-startvm-errormsgbox";
    std::string name = vm_name;
    std::string command_line = program + " " + startvm + " " + name + " " + last;
    char* argv[] = {&program[0], &startvm[0], &name[0], &last[0], nullptr};

    int result = 0;
    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        wrapper_log("Status Report: Launching virtualbox/vboxheadless failed!.");
        wrapper_log("        Error: %s (%d)", strerror(error), error);
        result = E_FORK;
    } else if (pid == 0) {
        execv(argv[0], argv);
        _exit(errno);
    } else {
        vm_process_id = pid;
    }
    append_trace_entry(command_line, "", result);
    return result;
}
