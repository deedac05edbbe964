// The QEMU controller's life of the VM: preparation, creation, start, state polls, pause and
// resume, stops, and the process of QEMU itself.
#include "qemu/qemu_vm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "floppy/floppy_io.h"
#include "job/wrapper_log.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/procs.h"
#include "qemu/qemu_programs.h"
#include "runtime/zarvo_api.h"
#include "vm/run_control.h"
#include "xml/app_init_data.h"

namespace qemu {

namespace {

const char kMachineFile[] = "machine.qemu";
const double kQmpTimeout = 10;        // one command's answer
const double kConnectSeconds = 30;    // QEMU up to its control socket
const double kQuitSeconds = 30;       // QEMU ending after "quit"
const double kEndSeconds = 10;        // QEMU gone after SIGKILL
const double kEndingSeconds = 2;      // QEMU gone after it said it is ending
const double kSaveTriesSeconds = 30;  // a stop's saves put off by the guest's shared folder

int client_slot() {
    APP_INIT_DATA aid;
    zarvo_copy_init_data(aid);
    return aid.slot;
}

// QEMU's run states and what they mean for the controller, as VirtualBox's states do.
struct QEMU_STATE {
    const char* status;
    bool online, saving, restoring, suspended, crashed, stuck;
};

const QEMU_STATE kStates[] = {
    {"running", true, false, false, false, false, false},
    {"paused", true, false, false, true, false, false},
    {"prelaunch", true, false, false, false, false, false},
    {"suspended", true, false, false, false, false, false},
    {"debug", true, false, false, false, false, false},
    {"watchdog", true, false, false, false, false, false},
    {"save-vm", true, true, false, false, false, false},
    {"finish-migrate", true, true, false, false, false, false},
    {"postmigrate", true, false, false, true, false, false},
    {"restore-vm", true, false, true, false, false, false},
    {"inmigrate", true, false, true, false, false, false},
    {"internal-error", false, false, false, false, true, true},
    {"guest-panicked", false, false, false, false, true, true},
    {"io-error", false, false, false, false, true, true},
    {"shutdown", false, false, false, false, false, false},
};

std::string printable(const std::string& line) {
    std::string out;
    for (unsigned char c : line) {
        if (c == '\t')
            out += ' ';
        else if (c >= 0x20 && c != 0x7f)
            out += static_cast<char>(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The bytes of path from offset on, at most max_bytes.
std::string read_from(const std::string& path, long long offset, size_t max_bytes) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    out.resize(max_bytes);
    ssize_t n = ::pread(fd, &out[0], max_bytes, offset);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    ::close(fd);
    return out;
}

long long file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The tail of a file, at most max_bytes, from a whole line on when it was cut.
std::string tail_of(const std::string& path, unsigned max_bytes) {
    long long size = file_size(path);
    if (size <= 0) return std::string();
    long long start = size > max_bytes ? size - max_bytes : 0;
    std::string text = read_from(path, start, max_bytes);
    if (start > 0) {
        size_t eol = text.find('\n');
        if (eol != std::string::npos) text.erase(0, eol + 1);
    }
    return text;
}

// A QEMU started for the VM named name (its arguments hold "-name <name>").
bool process_is_qemu(int pid, const std::string& name) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/cmdline", pid);
    std::string text = read_from(path, 0, 65536);
    return text.find("qemu-system") != std::string::npos &&
           text.find(std::string("\0-name\0", 7) + name + '\0') != std::string::npos;
}

// The CPU seconds of a process and its reaped children, from /proc/<pid>/stat.
double process_cpu_seconds(int pid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", pid);
    std::string text = read_from(path, 0, 4096);
    size_t paren = text.rfind(')');
    if (paren == std::string::npos) return 0;
    // After the command: state (field 3) ... utime (14), stime (15), cutime (16), cstime (17).
    const char* p = text.c_str() + paren + 2;
    unsigned long long v[15] = {0};
    int field = 3;
    while (*p && field <= 17) {
        char* end = nullptr;
        if (field >= 14) v[field - 3] = std::strtoull(p, &end, 10);
        const char* space = std::strchr(p, ' ');
        if (!space) break;
        p = space + 1;
        ++field;
    }
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) ticks = 100;
    return static_cast<double>(v[11] + v[12] + v[13] + v[14]) / ticks;
}

// True when nothing listens on port of the loopback interface.
bool port_is_free(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free_port = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return free_port;
}

}  // namespace

QEMU_VM::QEMU_VM() {}

QEMU_VM::~QEMU_VM() {}

std::string QEMU_VM::vm_dir() const {
    std::string cwd;
    const_cast<QEMU_VM*>(this)->get_working_directory(cwd);
    return cwd + "/" + vm_base_name;
}

std::string QEMU_VM::vm_file(const char* name) const { return vm_dir() + "/" + name; }

int QEMU_VM::prepare_environment() {
    std::string program = find_program(qemu_program);
    if (program.empty()) {
        wrapper_log("QEMU (%s) is not installed.", qemu_program.c_str());
        return E_NOT_FOUND;
    }
    qemu_program = program;
    std::string img = find_program(qemu_img_program);
    if (img.empty()) {
        wrapper_log("QEMU's disk image tool (%s) is not installed.", qemu_img_program.c_str());
        return E_NOT_FOUND;
    }
    qemu_img_program = img;
    std::string output;
    int rc = run_program({qemu_program, "--version"}, 60, output);
    int major = 0, minor = 0, micro = 0;
    if (rc != 0 || !parse_qemu_version(output, major, minor, micro)) {
        wrapper_log("QEMU does not tell its version (%d).\nOutput:\n%s", rc, output.c_str());
        return rc ? rc : E_EXEC;
    }
    char version[128];
    std::snprintf(version, sizeof(version), "QEMU (Version: %d.%d.%d)", major, minor, micro);
    hypervisor_version = version;
    if (major < OLDEST_MAJOR || (major == OLDEST_MAJOR && minor < OLDEST_MINOR)) {
        wrapper_log("QEMU %d.%d.%d is too old: this program needs QEMU %d.%d or later.", major, minor, micro,
                    OLDEST_MAJOR, OLDEST_MINOR);
        return E_EXEC;
    }
    return 0;
}

bool QEMU_VM::check_host_ready(std::string&) { return true; }

bool QEMU_VM::machine_file_exists() { return zarvo_path_exists(vm_file(kMachineFile).c_str()); }

int QEMU_VM::detect_registration() { return machine_file_exists() ? 0 : E_NOT_FOUND; }

int QEMU_VM::register_vm() { return 0; }

bool QEMU_VM::detect_disk_registration() { return false; }

int QEMU_VM::deregister_stale_vm() { return 0; }

bool QEMU_VM::detect_extension_pack() { return true; }

int QEMU_VM::find_guest_additions(std::string& path) {
    path.clear();
    return E_NOT_FOUND;
}

int QEMU_VM::find_default_bridged_interface(std::string& name) {
    name.clear();
    return E_NOT_FOUND;
}

void QEMU_VM::report_hypervisor_status() {}

namespace {

// A qcow2 overlay over image; the image itself is only read.
int make_overlay(QEMU_VM& vm, const std::string& overlay, const std::string& image) {
    std::string format = image_format(image);
    if (format.empty()) {
        wrapper_log("ERROR: Cannot read the disk image '%s'.", image.c_str());
        return E_FOPEN;
    }
    std::string output;
    int rc =
        run_program({vm.qemu_img_program, "create", "-q", "-f", "qcow2", "-b", image, "-F", format, overlay},
                    300, output);
    if (rc) {
        wrapper_log("Error in create disk overlay for VM: %d\nOutput:\n%s", rc, output.c_str());
        return rc > 0 ? E_EXEC : rc;
    }
    return 0;
}

}  // namespace

int QEMU_VM::create_vm() {
    std::string cwd;
    get_working_directory(cwd);
    vm_name = vm_base_name;
    wrapper_log("Create VM. (%s, slot#%d)", vm_name.c_str(), client_slot());
    std::string dir = vm_dir();
    if (!zarvo_is_dir(dir.c_str())) {
        int rc = zarvo_make_dir(dir.c_str());
        if (rc) {
            wrapper_log("ERROR: Cannot create the VM's folder '%s': %s", dir.c_str(), zarvo_error_text(rc));
            return rc;
        }
    }
    // An earlier creation that did not finish leaves overlays that may be half-written.
    for (const char* name : {"disk.qcow2", "cache.qcow2"}) ::unlink(vm_file(name).c_str());

    int rc = 0;
    if (enable_isocontextualization) {
        wrapper_log("Adding virtual ISO 9660 disk drive to VM. (%s)", iso_image_file.c_str());
        if (enable_cache_disk) {
            wrapper_log("Adding virtual cache disk drive to VM. (%s)", cache_disk_file.c_str());
            rc = make_overlay(*this, vm_file("cache.qcow2"), cwd + "/" + cache_disk_file);
        }
    } else {
        wrapper_log("Adding virtual disk drive to VM. (%s)", disk_image_file.c_str());
        rc = make_overlay(*this, vm_file("disk.qcow2"), cwd + "/" + disk_image_file);
    }
    if (rc) return rc;
    // Snapshots need a writable qcow2 disk: a VM that boots from its ISO alone gets a small one.
    if (enable_isocontextualization && !enable_cache_disk) {
        std::string output;
        rc = run_program({qemu_img_program, "create", "-q", "-f", "qcow2", vm_file("disk.qcow2"), "64M"}, 300,
                         output);
        if (rc) {
            wrapper_log("Error in create state disk for VM: %d\nOutput:\n%s", rc, output.c_str());
            return rc > 0 ? E_EXEC : rc;
        }
    }

    if (enable_floppyio) {
        delete floppy;
        floppy = new FloppyIONS::FloppyIO(floppy_image_file);
        if (!floppy->ready()) {
            wrapper_log("Creating virtual floppy image failed.");
            wrapper_log("Error Code '%d' Error Message '%s'", floppy->last_error, floppy->error_text.c_str());
            return E_FWRITE;
        }
        if (::truncate(floppy_image_file.c_str(), FLOPPY_DRIVE_BYTES) != 0) {
            wrapper_log("Creating virtual floppy image failed.");
            return E_FWRITE;
        }
        wrapper_log("Adding virtual floppy disk drive to VM.");
    }

    if (enable_network && pf_guest_port && !pf_host_port) {
        int port = 0;
        rc = zarvo_get_free_port(false, port);
        if (rc) return rc;
        pf_host_port = port;
    }
    if (enable_network) {
        // Said as the VirtualBox controller says it; the forwards are QEMU's arguments at each start.
        if (pf_guest_port && pf_host_port)
            wrapper_log("forwarding host port %d to guest port %d", pf_host_port, pf_guest_port);
        for (const VBOX_PORT_FORWARD& rule : port_forwards)
            wrapper_log("forwarding host port %d to guest port %d", rule.host_port, rule.guest_port);
    }
    if (enable_remotedesktop) {
        wrapper_log("Enabling remote desktop for VM.");
        // VNC's ports are 5900 and up (display 0 and up).
        for (int port = 5900; port < 6900 && !remote_desktop_port; ++port) {
            if (port_is_free(port)) remote_desktop_port = port;
        }
        if (!remote_desktop_port)
            wrapper_log("No free port for the remote desktop: remote desktop not enabled.");
    }
    if (enable_shared_directory) wrapper_log("Enabling shared directory for VM.");

    FILE* f = std::fopen(vm_file(kMachineFile).c_str(), "w");
    if (!f) return E_FOPEN;
    std::fprintf(f, "QEMU machine of task %s\n", vm_description.c_str());
    bool written = std::fclose(f) == 0;
    return written ? 0 : E_FWRITE;
}

std::vector<std::string> QEMU_VM::snapshot_devices() const {
    std::vector<std::string> devices = {"disk0"};
    if (enable_isocontextualization && enable_cache_disk) devices = {"cache0"};
    return devices;
}

std::vector<std::string> QEMU_VM::qemu_arguments() const {
    std::string cwd;
    const_cast<QEMU_VM*>(this)->get_working_directory(cwd);
    auto value = [](const std::string& text) {  // a value in an option list: commas doubled
        std::string out;
        for (char c : text) out += c == ',' ? std::string(",,") : std::string(1, c);
        return out;
    };
    double memory = memory_size_mb > 1 ? memory_size_mb : 256;
    std::vector<std::string> a = {"-name",
                                  value(vm_name.empty() ? vm_base_name : vm_name),
                                  "-S",
                                  "-accel",
                                  accelerator,
                                  "-m",
                                  std::to_string(static_cast<long long>(memory)),
                                  "-smp",
                                  vm_cpu_count.empty() ? "1" : vm_cpu_count,
                                  "-monitor",
                                  "none",
                                  "-serial",
                                  "file:serial.log",
                                  "-parallel",
                                  "none",
                                  "-no-reboot",
                                  "-qmp",
                                  "unix:qmp.sock,server=on,wait=off",
                                  "-pidfile",
                                  "qemu.pid"};
    if (enable_remotedesktop && remote_desktop_port >= 5900) {
        a.insert(a.end(), {"-vnc", "127.0.0.1:" + std::to_string(remote_desktop_port - 5900)});
    } else {
        a.insert(a.end(), {"-display", "none"});
    }
    bool ahci = vm_disk_controller_type == "sata" || vm_disk_controller_type == "SATA";
    if (ahci) a.insert(a.end(), {"-device", "ahci,id=ahci"});
    int unit = 0;
    auto attach = [&](const std::string& node, const char* kind, bool boot) {
        std::string bus = ahci ? "ahci." + std::to_string(unit) : "ide." + std::to_string(unit / 2);
        std::string device = std::string(kind) + ",drive=" + node + ",bus=" + bus;
        if (!ahci) device += ",unit=" + std::to_string(unit % 2);
        if (boot) device += ",bootindex=0";
        a.insert(a.end(), {"-device", device});
        ++unit;
    };
    auto qcow2 = [&](const std::string& node, const std::string& file) {
        a.insert(a.end(), {"-blockdev", "driver=qcow2,node-name=" + node +
                                            ",file.driver=file,file.filename=" + value(file)});
    };
    if (enable_isocontextualization) {
        a.insert(a.end(),
                 {"-blockdev", "driver=raw,node-name=iso0,read-only=on,file.driver=file,file.filename=" +
                                   value(cwd + "/" + iso_image_file)});
        attach("iso0", "ide-cd", true);
        if (enable_cache_disk) {
            qcow2("cache0", vm_file("cache.qcow2"));
            attach("cache0", "ide-hd", false);
        } else {
            qcow2("disk0", vm_file("disk.qcow2"));
            a.insert(a.end(), {"-device", "virtio-blk-pci,drive=disk0"});
        }
    } else {
        qcow2("disk0", vm_file("disk.qcow2"));
        attach("disk0", "ide-hd", true);
    }
    if (enable_floppyio && !floppy_image_file.empty()) {
        a.insert(a.end(), {"-drive", "if=floppy,index=0,format=raw,file.locking=off,file=" +
                                         value(cwd + "/" + floppy_image_file)});
    }
    if (enable_shared_directory) {
        a.insert(a.end(), {"-fsdev", "local,id=fs0,security_model=none,path=" + value(cwd + "/shared"),
                           "-device", "virtio-9p-pci,id=share0,fsdev=fs0,mount_tag=shared"});
    }
    if (enable_network) {
        std::string netdev = "user,id=net0";
        auto forward = [&](int host, int guest, bool remote) {
            netdev += ",hostfwd=tcp:" + std::string(remote ? "" : "127.0.0.1") + ":" + std::to_string(host) +
                      "-:" + std::to_string(guest);
        };
        if (pf_guest_port && pf_host_port) forward(pf_host_port, pf_guest_port, false);
        for (const VBOX_PORT_FORWARD& rule : port_forwards) {
            int count = rule.nports > 1 ? rule.nports : 1;
            for (int i = 0; i < count; ++i) forward(rule.host_port + i, rule.guest_port + i, rule.is_remote);
        }
        a.insert(a.end(), {"-netdev", netdev, "-device", "e1000,netdev=net0,id=nic0"});
    } else {
        a.insert(a.end(), {"-nic", "none"});
    }
    return a;
}

int QEMU_VM::connect_qmp(double timeout) {
    double deadline = clock->now() + timeout;
    std::string socket = vm_file("qmp.sock");
    for (;;) {
        if (qmp_.connect(socket, std::min(kQmpTimeout, std::max(0.5, deadline - clock->now())))) return 0;
        if (child_ && reap(false)) return E_EXEC;
        if (clock->now() >= deadline) return E_TIMEOUT;
        clock->sleep(0.1);
    }
}

void QEMU_VM::relay_lines() {
    // At most 64 KiB a pass of each: a flooding guest must not hold the loop.
    bool grew = serial_log_.take_lines([this](const std::string& line) {
        std::string text = printable(line);
        if (text.empty()) return;
        wrapper_log("Guest Log: %s", text.c_str());
        guest_heard_ = true;
    });
    if (grew) tail_stale_ = true;
    messages_log_.take_lines([](const std::string& line) {
        std::string text = printable(line);
        if (!text.empty()) wrapper_log("QEMU: %s", text.c_str());
    });
}

void QEMU_VM::follow_logs(long long serial_offset, long long messages_offset) {
    serial_log_.follow(vm_file("serial.log"), serial_offset);
    messages_log_.follow(vm_file("qemu.log"), messages_offset);
    tail_stale_ = true;
}

// Only the lines of a QEMU this process knows: an earlier process's logs were relayed by it.
void QEMU_VM::report_guest_log() {
    if (vm_process_id > 0) relay_lines();
}

bool QEMU_VM::reap(bool wait) {
    if (!child_ || exited_ || vm_process_id <= 0) return exited_;
    int word = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof(usage));
    // The CPU limit's signals end before the process is reaped, when its id may be reused.
    siginfo_t info;
    std::memset(&info, 0, sizeof(info));
    if (!wait) {
        int rc;
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(vm_process_id), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (rc < 0 && errno == EINTR);
        if (rc != 0 || info.si_pid != vm_process_id) return false;
    }
    slices_.release();
    pid_t got;
    do {
        got = ::wait4(vm_process_id, &word, 0, &usage);
    } while (got < 0 && errno == EINTR);
    if (got != vm_process_id) return false;
    exited_ = true;
    exit_word_ = word;
    vm_process_wait_status = word;
    qmp_.read_available();  // QEMU's last words: why it shut down
    note_events();
    double seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec / 1e6;
    if (seconds > vm_cpu_seconds) vm_cpu_seconds = seconds;
    qmp_.disconnect();
    relay_lines();
    if (WIFSIGNALED(word)) {
        wrapper_log("Status Report: QEMU (process %d) was ended by signal %d.", vm_process_id,
                    WTERMSIG(word));
    } else {
        wrapper_log("Status Report: QEMU (process %d) exited with status %d.", vm_process_id,
                    WEXITSTATUS(word));
    }
    return true;
}

void QEMU_VM::note_events() {
    for (const nlohmann::json& event : qmp_.take_events()) {
        if (qmp_text(event, "event") != "SHUTDOWN") continue;
        nlohmann::json data = event.is_object() && event.contains("data") ? event["data"] : nlohmann::json();
        shutdown_reason_ = qmp_text(data, "reason");
        if (shutdown_reason_.empty()) shutdown_reason_ = "unknown";
    }
}

void QEMU_VM::forget_process() {
    shutdown_reason_.clear();
    qmp_.disconnect();
    vm_process_id = 0;
    child_ = false;
    exited_ = false;
    exit_word_ = 0;
    vm_process_wait_status = -1;
}

bool QEMU_VM::qemu_says_it_ends() {
    note_events();
    return !shutdown_reason_.empty() || qmp_.closed_by_qemu();
}

bool QEMU_VM::qemu_running() {
    if (vm_process_id <= 0) return false;
    if (child_) return !reap(false);
    return process_exists(vm_process_id) && process_is_qemu(vm_process_id, vm_base_name);
}

void QEMU_VM::poll_state(bool log_state) {
    // A QEMU of an earlier process of this task (its pid file and socket in the VM's folder) is
    // taken over: it is this task's VM, to be stopped or powered off as it should be. One that
    // does not answer is ended: it would hold the VM's disks against every new start.
    if (vm_process_id <= 0 && !adoption_checked_) {
        adoption_checked_ = true;
        std::string pid_text;
        if (read_file_string(vm_file("qemu.pid").c_str(), pid_text, 64, false) == 0) {
            int pid = std::atoi(pid_text.c_str());
            if (pid > 0 && process_exists(pid) && process_is_qemu(pid, vm_base_name)) {
                ::kill(pid, SIGCONT);  // held by the CPU limit of the process that died
                if (qmp_.connect(vm_file("qmp.sock"), 5)) {
                    wrapper_log("Found QEMU (process %d) of an earlier run of this task.", pid);
                    vm_process_id = pid;
                    child_ = false;
                    exited_ = false;
                    follow_logs(file_size(vm_file("serial.log")), file_size(vm_file("qemu.log")));
                } else {
                    wrapper_log(
                        "Ending QEMU (process %d) of an earlier run of this task: it does not answer.", pid);
                    kill_process(pid);
                    double deadline = clock->now() + kEndSeconds;
                    while (process_exists(pid) && process_is_qemu(pid, vm_base_name) &&
                           clock->now() < deadline)
                        clock->sleep(0.05);
                }
            }
        }
    }
    std::string status;
    bool gone = vm_process_id <= 0 || !qemu_running();
    if (!gone) {
        if (!qmp_.connected()) qmp_.connect(vm_file("qmp.sock"), 2);
        QMP_REPLY reply;
        if (qmp_.execute("query-status", kQmpTimeout, reply) && reply.ok &&
            !qmp_text(reply.value, "status").empty()) {
            status = qmp_text(reply.value, "status");
        } else if (!qemu_running()) {
            gone = true;
        } else if (qemu_says_it_ends()) {
            // QEMU sends its SHUTDOWN and closes its socket a moment before its process ends: a
            // query in between is a QEMU ending, not a state that cannot be read.
            double deadline = clock->now() + kEndingSeconds;
            while (qemu_running() && clock->now() < deadline) clock->sleep(0.05);
            gone = !qemu_running();
        }
    }
    if (gone) {
        ++state_reads;  // a QEMU that has ended is a state read too
        bool was_online = online;
        bool signalled = exited_ && WIFSIGNALED(exit_word_);
        bool failed = exited_ && WIFEXITED(exit_word_) && WEXITSTATUS(exit_word_) != 0;
        // A QEMU ended by a signal it handles (SIGTERM, SIGINT, SIGHUP) exits with status 0 too,
        // and says so in its SHUTDOWN event: only the guest's own power-off is a stopped VM.
        std::string messages;
        if (exited_ && !signalled && !failed) read_service_log(messages, true, 8192);
        bool not_by_guest = (!shutdown_reason_.empty() && shutdown_reason_ != "guest-shutdown") ||
                            messages.find("terminating on signal") != std::string::npos;
        online = saving = restoring = vm_suspended = stuck = false;
        // Killed, failing, or shut down by anyone but the guest, it is a VM that crashed.
        crashed =
            (was_online || crashed) && (signalled || failed || not_by_guest || !exited_) && vm_process_id > 0;
        status = "poweroff";
        if (crashed) status = "aborted";
    } else if (!status.empty()) {
        ++state_reads;
        const QEMU_STATE* row = nullptr;
        for (const QEMU_STATE& s : kStates) {
            if (status == s.status) row = &s;
        }
        online = row && row->online;
        saving = row && row->saving;
        restoring = row && row->restoring;
        vm_suspended = row && row->suspended;
        crashed = row && row->crashed;
        stuck = row && row->stuck;
        if (!row && log_state)
            wrapper_log("VM is no longer is a running state. It is in '%s'.", status.c_str());
        if (state_failing_) wrapper_log("The VM's state can be read again.");
        state_failing_ = false;
    } else {
        if (!state_failing_)
            wrapper_log("WARNING: Cannot read the VM's state from QEMU; it is taken as it was last read.");
        state_failing_ = true;
    }
    if (log_state && !status.empty() && status != last_state_) {
        wrapper_log("VM state change detected. (old = '%s', new = '%s')", last_state_.c_str(),
                    status.c_str());
        last_state_ = status;
    }
    note_events();
    report_guest_log();
    // The console's tail changes only when the console grows: it is read again only then.
    if (online && tail_stale_) {
        read_vm_log(vm_log_tail, true, 8192);
        tail_stale_ = false;
    }
    watch_silence();
}

namespace {

// The shared folder is looked at only once the console has been quiet a while, and then not
// every pass: a guest that speaks costs nothing, a silent one a listing every half minute.
const double kSharedLookSeconds = 30;

int minutes_of(double seconds) { return static_cast<int>(seconds / 60); }

}  // namespace

bool QEMU_VM::shared_folder_changed() {
    std::string cwd;
    get_working_directory(cwd);
    std::string dir = cwd + "/shared";
    // The folder's own time changes with a file added, removed or renamed; a file's, with a file
    // written in place.
    std::string signature;
    auto add = [&](const std::string& path) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return;
        signature += std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
                     std::to_string(static_cast<long long>(st.st_size)) + " ";
    };
    add(dir);
    DIR_READER entries(dir);
    std::string name;
    while (entries.next(name)) {
        if (name != "." && name != "..") add(dir + "/" + name);
    }
    bool changed = !shared_signature_.empty() && signature != shared_signature_;
    shared_signature_ = signature;
    return changed;
}

void QEMU_VM::watch_silence() {
    double now = clock->now();
    if (!guest_heard_ && enable_shared_directory && silence_.silent_seconds() >= kSharedLookSeconds &&
        (now - shared_looked_ >= kSharedLookSeconds || now < shared_looked_)) {
        shared_looked_ = now;
        guest_heard_ = shared_folder_changed();
    }
    if (guest_heard_) {
        guest_heard_ = false;
        double silent = silence_.silent_seconds();
        if (silence_.heard())
            wrapper_log("The guest is heard from again, after %d minutes of silence.", minutes_of(silent));
    }
    if (silence_.look(now, online && !vm_suspended && !saving && !restoring)) {
        wrapper_log(
            "WARNING: The guest has been silent for %d minutes: no line on its console and no file "
            "written in the shared folder. It may be hung; the task goes on.",
            minutes_of(silence_.silent_seconds()));
    }
}

int QEMU_VM::start_vm() {
    wrapper_log("Starting VM. (%s, slot#%d)", vm_name.c_str(), client_slot());
    std::string dir = vm_dir();
    ::unlink(vm_file("qmp.sock").c_str());
    ::unlink(vm_file("qemu.pid").c_str());
    // Each start has logs of its own.
    ::unlink(vm_file("serial.log").c_str());
    ::unlink(vm_file("qemu.log").c_str());
    follow_logs(0, 0);
    silence_ = GUEST_SILENCE();  // a new start is a guest not yet heard from, nor silent
    if (load_tag_.empty()) {
        for (const std::string& tag : list_snapshots()) {
            if (tag == "saved_state") load_tag_ = tag;
        }
    }
    // A guest that goes on from a snapshot has read its init data; one that boots afresh gets it
    // on the floppy (a later process of the task opens the channel the first one made).
    guest_boots_afresh = load_tag_.empty();

    std::vector<std::string> args = qemu_arguments();
    std::string command_line = qemu_program;
    for (const std::string& a : args) command_line += " " + a;
    wrapper_log("QEMU command line: %s", command_line.c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(qemu_program.c_str()));
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::string log_path = vm_file("qemu.log");
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        int error = errno;
        wrapper_log("Status Report: Launching QEMU failed!.");
        wrapper_log("        Error: %s (%d)", strerror(error), error);
        wrapper_log("VM failed to start.");
        return E_FORK;
    }
    if (pid == 0) {
        // QEMU ends when this program ends, however that happens. By SIGKILL: a QEMU that the CPU
        // limit holds stopped at that moment would keep a SIGTERM pending for ever where nobody
        // continues it (its new parent a reaper of the same session, so the kernel's rescue of
        // orphaned stopped process groups does not apply). Every end of this program that it sees
        // coming quits QEMU through QMP first; the snapshot the next run continues from is
        // written and flushed when it is taken.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int null_fd = ::open("/dev/null", O_RDWR);
        int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (null_fd < 0 || log_fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(log_fd, 2);
        ::execv(argv[0], argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], strerror(errno));
        ::_exit(127);
    }
    vm_process_id = pid;
    child_ = true;
    exited_ = false;
    vm_process_wait_status = -1;
    shutdown_reason_.clear();

    int rc = connect_qmp(kConnectSeconds);
    if (rc == 0 && !load_tag_.empty()) {
        rc = run_snapshot_job("snapshot-load", load_tag_, true);
        if (rc == 0) {
            wrapper_log("Continuing from snapshot '%s'.", load_tag_.c_str());
            // A saved state is used once, as VirtualBox discards it once the VM runs.
            if (load_tag_ == "saved_state") run_snapshot_job("snapshot-delete", load_tag_, false);
        }
        load_tag_.clear();
    }
    if (rc == 0) {
        QMP_REPLY reply;
        if (!qmp_.execute("cont", kQmpTimeout, reply))
            rc = E_TIMEOUT;
        else if (!reply.ok) {
            wrapper_log("QEMU refused to run the VM: %s", reply.error_text.c_str());
            rc = E_EXEC;
        }
    }
    if (rc) {
        relay_lines();
        if (!reap(false)) quit_qemu(5);
        wrapper_log("VM failed to start.");
        return rc == E_TIMEOUT ? RUN_VM_RETRY_LATER : rc;
    }
    wrapper_log("Successfully started VM. (PID = '%d')", vm_process_id);
    slices_.limit(vm_process_id, cpu_limit_);
    return 0;
}

int QEMU_VM::quit_qemu(double wait_seconds) {
    if (vm_process_id <= 0) return 0;
    slices_.release();
    QMP_REPLY reply;
    if (qmp_.connected() || qmp_.connect(vm_file("qmp.sock"), 2)) qmp_.execute("quit", kQmpTimeout, reply);
    double deadline = clock->now() + wait_seconds;
    while (qemu_running() && clock->now() < deadline) clock->sleep(0.05);
    if (qemu_running()) {
        wrapper_log("QEMU did not end when asked.");
        int rc = kill_process(vm_process_id);
        // Killed, it ends at once, unless it is held in the kernel (a disk that does not answer):
        // then it is left, rather than waited for without end.
        deadline = clock->now() + kEndSeconds;
        while (rc == 0 && qemu_running() && clock->now() < deadline) clock->sleep(0.05);
        if (rc == 0 && qemu_running()) rc = E_KILL;
        if (rc) {
            wrapper_log("VM was NOT successfully terminated.");
            return rc;
        }
        wrapper_log("VM was successfully terminated.");
    }
    qmp_.disconnect();
    return 0;
}

int QEMU_VM::poweroff_vm() {
    wrapper_log("Powering off VM.");
    if (!online && !stuck && !qemu_running()) return 0;
    int rc = quit_qemu(kQuitSeconds);
    online = saving = restoring = vm_suspended = stuck = false;
    if (rc == 0) wrapper_log("Successfully stopped VM.");
    return rc;
}

int QEMU_VM::stop_vm() {
    if (stuck) return poweroff_vm();
    wrapper_log("Stopping VM.");
    if (!online && !qemu_running()) return 0;
    QMP_REPLY reply;
    qmp_.execute("stop", kQmpTimeout, reply);
    run_snapshot_job("snapshot-delete", "saved_state", false);
    // A save the guest's shared folder keeps from happening is tried for a while; the VM is
    // then powered off, and the next start continues from the last checkpoint.
    int rc = CHECKPOINT_NOT_NOW;
    double deadline = clock->now() + kSaveTriesSeconds;
    for (;;) {
        rc = save_snapshot("saved_state");
        if (rc != CHECKPOINT_NOT_NOW || clock->now() > deadline) break;
        qmp_.execute("cont", kQmpTimeout, reply);
        clock->sleep(0.2);
        qmp_.execute("stop", kQmpTimeout, reply);
    }
    if (rc)
        wrapper_log(
            "The VM's state could not be saved (%d); the next start continues from the last checkpoint.", rc);
    rc = quit_qemu(kQuitSeconds);
    online = saving = restoring = vm_suspended = stuck = false;
    if (rc == 0) wrapper_log("Successfully stopped VM.");
    return rc;
}

int QEMU_VM::pause_vm() {
    set_normal_priority();  // a paused VM needs no CPU, and its resume must not lag
    QMP_REPLY reply;
    if (!qmp_.execute("stop", kQmpTimeout, reply)) return E_TIMEOUT;
    if (!reply.ok) {
        wrapper_log("Error in pause VM for VM: %s", reply.error_text.c_str());
        return E_EXEC;
    }
    vm_suspended = true;
    return 0;
}

int QEMU_VM::resume_vm() {
    set_low_priority();
    QMP_REPLY reply;
    if (!qmp_.execute("cont", kQmpTimeout, reply)) return E_TIMEOUT;
    if (!reply.ok) {
        wrapper_log("Error in resume VM for VM: %s", reply.error_text.c_str());
        return E_EXEC;
    }
    vm_suspended = false;
    return 0;
}

int QEMU_VM::deregister_vm(bool delete_media) {
    wrapper_log("Deregistering VM. (%s, slot#%d)", vm_base_name.c_str(), client_slot());
    if (qemu_running()) quit_qemu(kQuitSeconds);
    forget_process();
    std::string dir = vm_dir();
    // The last run's console and QEMU's messages stay in the slot, for the task's log after it.
    std::string cwd;
    get_working_directory(cwd);
    for (const char* name : {"serial.log", "qemu.log"})
        ::rename((dir + "/" + name).c_str(), (cwd + "/" + name).c_str());
    for (const char* name :
         {"disk.qcow2", "cache.qcow2", "qmp.sock", "qemu.pid", "serial.log", "qemu.log", kMachineFile}) {
        ::unlink((dir + "/" + name).c_str());
    }
    ::rmdir(dir.c_str());
    if (delete_media && enable_floppyio && !floppy_image_file.empty()) {
        wrapper_log("Removing virtual floppy disk.");
        delete floppy;
        floppy = nullptr;
        ::unlink(floppy_image_file.c_str());
    }
    return 0;
}

int QEMU_VM::find_vm_process_id() { return vm_process_id > 0 ? 0 : E_NOT_FOUND; }

// The task's status does not take QEMU's: a QEMU that ended badly is a VM that crashed, and its
// status is in the log.
int QEMU_VM::get_vm_exit_status(int& status) {
    status = 0;
    return 0;
}

double QEMU_VM::measure_vm_cpu_time() {
    if (vm_process_id > 0 && !exited_) {
        double seconds = process_cpu_seconds(vm_process_id);
        if (seconds > vm_cpu_seconds) vm_cpu_seconds = seconds;
    }
    return vm_cpu_seconds;
}

// The VM's folder's file while the VM exists, else the copy its removal left in the slot.
std::string QEMU_VM::log_file(const char* name) const {
    std::string log = vm_file(name);
    if (file_size(log) >= 0) return log;
    std::string cwd;
    const_cast<QEMU_VM*>(this)->get_working_directory(cwd);
    return cwd + "/" + name;
}

int QEMU_VM::read_vm_log(std::string& text, bool tail_only, unsigned max_bytes) {
    std::string log = log_file("serial.log");
    if (file_size(log) < 0) return 0;
    text = tail_only ? tail_of(log, max_bytes) : read_from(log, 0, max_bytes);
    return 0;
}

int QEMU_VM::read_service_log(std::string& text, bool tail_only, unsigned max_bytes) {
    std::string log = log_file("qemu.log");
    if (file_size(log) < 0) return 0;
    text = tail_only ? tail_of(log, max_bytes) : read_from(log, 0, max_bytes);
    return 0;
}

bool QEMU_VM::log_shows_host_out_of_memory() {
    std::string messages;
    read_service_log(messages, true, 8192);
    return messages.find("Cannot allocate memory") != std::string::npos ||
           messages.find("cannot set up guest memory") != std::string::npos;
}

bool QEMU_VM::log_shows_guest_out_of_memory() {
    return vm_log_tail.find("EXIT_OUT_OF_MEMORY") != std::string::npos ||
           vm_log_tail.find("Out of memory: Killed process") != std::string::npos;
}

int QEMU_VM::set_network_enabled(bool enabled) {
    vm_network_suspended = !enabled;
    wrapper_log(enabled ? "Enabling network access for VM." : "Disabling network access for VM.");
    if (!enable_network) return 0;
    QMP_REPLY reply;
    if (!qmp_.execute("set_link", {{"name", "nic0"}, {"up", enabled}}, kQmpTimeout, reply)) return E_TIMEOUT;
    if (!reply.ok) {
        wrapper_log("Error in %s for VM: %s", enabled ? "enable network" : "disable network",
                    reply.error_text.c_str());
        return E_EXEC;
    }
    return 0;
}

int QEMU_VM::set_cpu_throttle(int percent) {
    wrapper_log("Setting CPU throttle for VM. (%d%%)", percent);
    cpu_limit_ = percent;
    if (child_ && !exited_) slices_.limit(vm_process_id, percent);
    return 0;
}

int QEMU_VM::set_network_throttle(int kilobytes_per_second) {
    if (!said_no_rate_limit_ && kilobytes_per_second) {
        wrapper_log("NOTE: QEMU's user networking has no rate limit: the VM's network is not throttled.");
        said_no_rate_limit_ = true;
    }
    return 0;
}

int QEMU_VM::query_bytes_sent(double&) {
    if (!said_no_counters_) {
        wrapper_log(
            "NOTE: QEMU's user networking counts no bytes: the VM's network traffic is not reported.");
        said_no_counters_ = true;
    }
    return E_NOT_FOUND;
}

int QEMU_VM::query_bytes_received(double& bytes) { return query_bytes_sent(bytes); }

namespace {

// Every thread of the process: setpriority changes one thread, and QEMU's virtual CPUs are
// threads of their own.
int renice_threads(int pid, int nice_value) {
    if (pid <= 0) return 0;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/task", pid);
    DIR_READER tasks(path);
    int result = 0;
    if (!tasks.dir) return setpriority(PRIO_PROCESS, pid, nice_value);
    std::string name;
    while (tasks.next(name)) {
        int tid = std::atoi(name.c_str());
        if (tid > 0 && setpriority(PRIO_PROCESS, tid, nice_value) != 0) result = -1;
    }
    return result;
}

}  // namespace

int QEMU_VM::set_low_priority() { return renice_threads(vm_process_id, 10); }

int QEMU_VM::set_normal_priority() { return renice_threads(vm_process_id, 0); }

}  // namespace qemu
