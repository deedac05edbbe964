// The VBoxManage side of machines under QEMU: the start plan and the commands to a running QEMU.
#include "sim/hypervisor/qemu_machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "qemu/qmp_client.h"
#include "qemu/share_quiesce.h"
#include "sim/hypervisor/commands.h"
#include "sim/hypervisor/files.h"
#include "sim/hypervisor/machine_engine.h"
#include "sim/hypervisor/proc.h"
#include "sim/hypervisor/qmp.h"
#include "sim/hypervisor/token.h"

namespace sim {

namespace {

// qemu_save stores the snapshot name under this key and saved_name looks it up again, so both
// sides depend on the same text.
const char kStateTag[] = "qemu-vm-state";  // guest position variable: the saved snapshot's name

std::string qemu_dir(const Machine& m) { return m.dir + "/qemu"; }
std::string socket_path(const Machine& m) { return qemu_dir(m) + "/qmp.sock"; }
std::string qemu_pid_path(const Machine& m) { return qemu_dir(m) + "/qemu.pid"; }
std::string plan_path(const std::string& home, const std::string& uuid) {
    return home + "/sim-vm-" + uuid + ".qemu";
}

std::string read_head(const std::string& path, long offset, size_t count) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    if (std::fseek(f, offset, SEEK_SET) == 0) {
        out.resize(count);
        out.resize(std::fread(&out[0], 1, count, f));
    }
    std::fclose(f);
    return out;
}

// Runs a program to its end; true when it exits with status 0. Its output goes to output.
bool run_program(const std::vector<std::string>& argv, std::string& output) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof(buf))) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        output.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A qcow2 overlay over an image, created once; the image itself is never written.
bool make_overlay(const std::string& overlay, const std::string& image, const std::string& format,
                  const std::string& size, std::string& problem) {
    if (path_exists(overlay)) return true;
    std::vector<std::string> argv = {"qemu-img", "create", "-q", "-f",   "qcow2",
                                     "-b",       image,    "-F", format, overlay};
    if (!size.empty()) argv.push_back(size);
    std::string output;
    if (run_program(argv, output)) return true;
    problem = "qemu-img could not create the overlay '" + overlay + "': " + output;
    while (!problem.empty() && problem.back() == '\n') problem.pop_back();
    return false;
}

// A value inside a QEMU option list, where a comma is written twice.
std::string option_value(const std::string& text) {
    std::string out;
    for (char c : text) out += c == ',' ? std::string(",,") : std::string(1, c);
    return out;
}

std::string saved_name(const GuestPosition& p) {
    for (auto& v : p.vars)
        if (v.first == kStateTag) return v.second;
    return std::string();
}

int read_qemu_pid(const Machine& m) {
    std::string text;
    return read_whole_file(qemu_pid_path(m), text) ? std::atoi(text.c_str()) : 0;
}

bool query_running(const Machine& m, bool& running) {
    QmpReply r;
    if (!qmp_execute(socket_path(m), "{\"execute\":\"query-status\"}", 10, r) || !r.ok) return false;
    running = r.text.find("\"running\": true") != std::string::npos ||
              r.text.find("\"running\":true") != std::string::npos;
    return true;
}

bool simple_command(const Machine& m, const std::string& command, std::string& problem) {
    QmpReply r;
    if (!qmp_execute(socket_path(m), command, 10, r)) {
        problem = "QEMU did not answer on its control socket";
        return false;
    }
    if (!r.ok) problem = "QEMU refused: " + r.text;
    return r.ok;
}

}  // namespace

std::string image_format(const std::string& path) {
    std::string head = read_head(path, 0, 512);
    if (head.compare(0, 11, "#!sim-guest") == 0) return std::string();
    if (head.compare(0, 4, "QFI\xfb") == 0) return "qcow2";
    if (head.size() >= 68 && head.compare(64, 4, "\x7f\x10\xda\xbe") == 0) return "vdi";
    if (head.compare(0, 4, "KDMV") == 0) return "vmdk";
    if (head.size() == 512 && static_cast<unsigned char>(head[510]) == 0x55 &&
        static_cast<unsigned char>(head[511]) == 0xaa)
        return "raw";
    if (read_head(path, 32769, 5) == "CD001") return "raw";
    return std::string();
}

std::string find_bootable_image(const Session& s, const Machine& m) {
    return first_boot_medium(s, m, [](const std::string& path) { return !image_format(path).empty(); });
}

namespace {

// What QEMU emulates of the machine itself: its name, memory, CPUs, and no screen or monitor.
std::vector<std::string> machine_arguments(const Machine& m) {
    std::string memory = m.setting("memory"), cpus = m.setting("cpus");
    return {"qemu-system-x86_64",
            "-name",
            m.name,
            "-accel",
            "tcg",
            "-m",
            memory.empty() ? "128" : memory,
            "-smp",
            cpus.empty() ? "1" : cpus,
            "-display",
            "none",
            "-monitor",
            "none",
            "-serial",
            "stdio",
            "-parallel",
            "none",
            "-no-reboot",
            "-qmp",
            "unix:qmp.sock,server=on,wait=off",
            "-device",
            "ahci,id=ahci"};
}

// Disks through overlays, DVDs read-only, on the AHCI ports in controller and port order.
// QEMU keeps snapshots on writable qcow2 disks: a small one when the machine has none.
bool add_disks(const Session& s, const Machine& m, const std::string& dir, const std::string& boot_image,
               std::vector<std::string>& a, std::string& problem) {
    int port = 0;
    bool writable_disk = false;
    for (auto& c : m.controllers)
        for (int p = 0; p < 32; ++p)
            for (auto& at : m.attachments) {
                if (at.controller != c.name || at.port != p || at.medium.empty() || port >= 6) continue;
                std::string path = medium_path(s, at.medium);
                if (at.type == "fdd" || file_size(path) < 512)
                    continue;  // an empty drive, as VirtualBox shows it
                std::string id = "d" + std::to_string(port);
                std::string boot = path == boot_image ? ",bootindex=0" : "";
                if (at.type == "hdd") {
                    std::string format = image_format(path);
                    std::string overlay = dir + "/" + at.medium + ".qcow2";
                    if (!make_overlay(overlay, path, format.empty() ? "raw" : format, "", problem))
                        return false;
                    a.insert(a.end(),
                             {"-drive", "id=" + id + ",if=none,format=qcow2,file=" + option_value(overlay),
                              "-device", "ide-hd,drive=" + id + ",bus=ahci." + std::to_string(port) + boot});
                    writable_disk = true;
                } else if (at.type == "dvddrive") {
                    a.insert(a.end(),
                             {"-drive",
                              "id=" + id +
                                  ",if=none,format=raw,readonly=on,media=cdrom,file=" + option_value(path),
                              "-device", "ide-cd,drive=" + id + ",bus=ahci." + std::to_string(port) + boot});
                } else
                    continue;
                ++port;
            }
    if (writable_disk) return true;
    std::string state_disk = dir + "/vmstate.qcow2", output;
    if (!path_exists(state_disk) &&
        !run_program({"qemu-img", "create", "-q", "-f", "qcow2", state_disk, "32M"}, output)) {
        problem = "qemu-img could not create '" + state_disk + "': " + output;
        return false;
    }
    a.insert(a.end(), {"-drive", "id=vmstate,if=none,format=qcow2,file=" + option_value(state_disk),
                       "-device", "virtio-blk-pci,drive=vmstate"});
    return true;
}

// The floppy channel image is smaller than any floppy format: a read-only 1.44 MB overlay
// shows its bytes (and zeros after them) and reads through to it, so the guest sees what the
// host writes while it runs. Read-only, it stays out of the snapshots.
bool add_floppy(const Session& s, const Machine& m, const std::string& dir, std::vector<std::string>& a,
                std::string& problem) {
    for (auto& at : m.attachments)
        if (at.type == "fdd" && !at.medium.empty()) {
            std::string overlay = dir + "/floppy-" + at.medium + ".qcow2";
            if (!make_overlay(overlay, medium_path(s, at.medium), "raw", "1474560", problem)) return false;
            a.insert(a.end(), {"-drive", "if=floppy,format=qcow2,readonly=on,file=" + option_value(overlay)});
            break;
        }
    return true;
}

// The first shared folder as a 9p export, on a device of a known id so that a save can ask
// whether a request of the guest is in flight.
const char kShareDevice[] = "share0";
// How long the guest runs between two looks at its shared folder, in seconds.
const double kGuestSlice = 0.1;
void add_share(const Machine& m, std::vector<std::string>& a) {
    if (m.shared_folders.empty()) return;
    const SharedFolder& f = m.shared_folders.front();
    a.insert(a.end(), {"-fsdev", "local,id=fsdev0,path=" + option_value(f.host_path) + ",security_model=none",
                       "-device",
                       std::string("virtio-9p-pci,id=") + kShareDevice +
                           ",fsdev=fsdev0,mount_tag=" + option_value(f.name)});
}

// A look at the shared folder's requests, the guest stopped: QUIET when none is in flight and none
// has been answered since the look before (last_used, which then holds the new count), ACTIVE
// when requests came since; a request in flight is waited for (it is answered within moments).
// FAILED when QEMU does not answer or the request is still there at the deadline.
enum class ShareLook { QUIET, ACTIVE, FAILED };
ShareLook look_at_share(const Machine& m, double deadline, long long& last_used, std::string& problem) {
    if (m.shared_folders.empty()) return ShareLook::QUIET;
    for (bool waited = false;; waited = true) {
        qemu::QMP_REPLY reply;
        if (!qemu::qmp_execute_once(socket_path(m), qemu::share_queue_command(kShareDevice), 10, reply)) {
            problem = "QEMU did not answer on its control socket";
            return ShareLook::FAILED;
        }
        long long used = -1;
        qemu::SHARE_QUEUE state = qemu::share_queue_state(reply, &used);
        if (state == qemu::SHARE_QUEUE::UNKNOWN)
            return ShareLook::QUIET;  // QEMU's own refusal is all there is
        if (state == qemu::SHARE_QUEUE::IDLE) {
            if (waited) vm_log_line(m, "QEMU: the save waited for a request of the shared folder in flight");
            bool quiet = used >= 0 && used == last_used;
            last_used = used;
            return quiet ? ShareLook::QUIET : ShareLook::ACTIVE;
        }
        if (monotonic_seconds() > deadline) {
            problem = "The guest's shared folder has a request in flight";
            return ShareLook::FAILED;
        }
        sleep_seconds(0.01);
    }
}

// The first adapter, when it is NAT, with its port forwarding on the loopback interface.
void add_network(const Machine& m, std::vector<std::string>& a) {
    if (m.setting("nic1") != "nat") {
        a.insert(a.end(), {"-nic", "none"});
        return;
    }
    std::string netdev = "user,id=net0";
    auto rules = m.nat_rules.find(1);
    if (rules != m.nat_rules.end())
        for (auto& rule : rules->second) {
            std::vector<std::string> f = nat_rule_fields(rule);
            if (f.size() == 6) netdev += ",hostfwd=" + f[1] + ":127.0.0.1:" + f[3] + "-" + f[4] + ":" + f[5];
        }
    a.insert(a.end(), {"-netdev", netdev, "-device", "e1000,netdev=net0,romfile="});
}

bool write_plan(const std::string& home, const std::string& uuid, const std::string& dir,
                const std::vector<std::string>& a, std::string& problem) {
    std::string plan;
    append_token_line(plan, {"dir", dir});
    for (auto& arg : a) append_token_line(plan, {"arg", arg});
    if (replace_file(plan_path(home, uuid), plan)) return true;
    problem = "Could not write the QEMU start plan";
    return false;
}

bool runs_under_qemu(const Machine& m) { return m.state == "running" || m.state == "paused"; }

class QemuMachine : public MachineEngine {
public:
    QemuMachine(Session& s, Machine& m, const std::string& boot_image)
        : s_(s), m_(m), boot_image_(boot_image) {}

    // Writes what the VM process needs to start QEMU (sim-vm-<uuid>.qemu), creating the overlays.
    bool start(LaunchPlan& launch, const GuestPosition& restore_from, std::string& problem) override {
        launch.position = restore_from;
        std::string dir = qemu_dir(m_);
        if (!make_dirs(dir)) {
            problem = "Could not create the folder '" + dir + "'";
            return false;
        }
        std::vector<std::string> a = machine_arguments(m_);
        if (!add_disks(s_, m_, dir, boot_image_, a, problem) || !add_floppy(s_, m_, dir, a, problem))
            return false;
        add_share(m_, a);
        add_network(m_, a);
        std::string saved = saved_name(restore_from);
        if (!saved.empty()) a.insert(a.end(), {"-loadvm", saved});
        return write_plan(s_.home, m_.uuid, dir, a, problem);
    }
    // QEMU starts with the cable in; a machine configured without it gets it pulled at once.
    void started() override {
        std::string problem;
        if (m_.setting("cableconnected1") == "off" && !set_link(1, false, problem))
            vm_log_line(m_, "QEMU: " + problem);
    }
    bool pause(std::string& problem) override {
        return simple_command(m_, "{\"execute\":\"stop\"}", problem);
    }
    bool resume(std::string& problem) override {
        return simple_command(m_, "{\"execute\":\"cont\"}", problem);
    }
    // Saves memory and disks under the given name, the guest stopped and its shared folder at rest
    // (qemu/share_quiesce.h: no request in flight, none answered over a slice of the guest's
    // running). QEMU refuses while the guest has its 9p share mounted. Both are waited for for a
    // few seconds (the guest runs in slices of 0.1 s meanwhile), then the save is given up. The
    // guest's run state is as before afterwards, unless the VM process ends next (ending).
    bool save(const std::string& name, bool, GuestPosition& position, std::string& problem) override;
    // QEMU has the first adapter only; the others keep just the setting.
    bool set_link(int adapter, bool up, std::string& problem) override {
        if (adapter != 1) return true;
        return simple_command(
            m_,
            std::string("{\"execute\":\"set_link\",\"arguments\":{\"name\":\"net0\",\"up\":") +
                (up ? "true" : "false") + "}}",
            problem);
    }
    // Ends QEMU (QMP quit) and returns once it is gone.
    void power_off() override;
    // Deletes a saved snapshot from the overlays (through QEMU while it runs).
    void delete_snapshot(const std::string& name) override;

private:
    Session& s_;
    Machine& m_;
    std::string boot_image_;
};

bool QemuMachine::save(const std::string& name, bool ending, GuestPosition& position, std::string& problem) {
    bool was_running = false;
    if (!query_running(m_, was_running)) {
        problem = "QEMU did not answer on its control socket";
        return false;
    }
    std::string ignored;
    auto hold = [&](bool held) {
        simple_command(m_, held ? "{\"execute\":\"stop\"}" : "{\"execute\":\"cont\"}", ignored);
    };
    // The guest stopped, no new request reaches the shared folder.
    if (was_running) hold(true);
    double deadline = monotonic_seconds() + 10;
    long long last_used = -1;
    bool saved = false;
    for (;;) {
        ShareLook look = look_at_share(m_, deadline, last_used, problem);
        if (look == ShareLook::FAILED) break;
        if (look == ShareLook::QUIET) {
            QmpReply r;
            if (!qmp_monitor(socket_path(m_), "savevm " + name, 120, r)) {
                problem = "QEMU did not answer on its control socket";
                break;
            }
            if (r.ok && r.text.find("Error") == std::string::npos) {
                saved = true;
                break;
            }
            problem = r.ok ? r.text : "QEMU refused: " + r.text;
            while (!problem.empty() && (problem.back() == '\n' || problem.back() == '\r')) problem.pop_back();
            if (problem.find("mounted in the guest") == std::string::npos) break;
        }
        if (monotonic_seconds() > deadline) {
            if (look == ShareLook::ACTIVE)
                problem = "The guest kept exchanging files through its shared folder";
            break;
        }
        // The guest runs a while: it unmounts its share, or shows that no exchange is under way.
        hold(false);
        sleep_seconds(kGuestSlice);
        hold(true);
    }
    if (was_running && !(saved && ending)) hold(false);
    if (!saved) return false;
    position = GuestPosition();
    position.vars.emplace_back(kStateTag, name);
    return true;
}

void QemuMachine::power_off() {
    if (!runs_under_qemu(m_)) return;  // a QEMU that does not run has nothing to quit
    int pid = read_qemu_pid(m_);
    unsigned long long start = process_start_time(pid);
    QmpReply r;
    qmp_execute(socket_path(m_), "{\"execute\":\"quit\"}", 10, r);
    double deadline = monotonic_seconds() + 10;
    while (pid > 0 && process_alive(pid, start) && monotonic_seconds() < deadline) sleep_seconds(0.005);
    if (pid > 0) kill_and_wait(pid, start, 5);
}

void QemuMachine::delete_snapshot(const std::string& name) {
    if (runs_under_qemu(m_)) {
        QmpReply r;
        qmp_monitor(socket_path(m_), "delvm " + name, 60, r);
        return;
    }
    DIR* d = ::opendir(qemu_dir(m_).c_str());
    if (!d) return;
    std::vector<std::string> overlays;
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 6 && n.compare(n.size() - 6, 6, ".qcow2") == 0 && n.compare(0, 7, "floppy-") != 0)
            overlays.push_back(n);
    }
    ::closedir(d);
    for (auto& n : overlays) {
        std::string output;
        run_program({"qemu-img", "snapshot", "-d", name, qemu_dir(m_) + "/" + n},
                    output);  // absent there: nothing to do
    }
}

}  // namespace

std::unique_ptr<MachineEngine> qemu_engine(Session& s, Machine& m, const std::string& boot_image) {
    return std::unique_ptr<MachineEngine>(new QemuMachine(s, m, boot_image));
}

void drop_qemu_start(const Session& s, const Machine& m) { ::unlink(plan_path(s.home, m.uuid).c_str()); }

bool has_qemu_plan(const std::string& home, const std::string& uuid) {
    return path_exists(plan_path(home, uuid));
}

void delete_qemu_files(const Machine& m) {
    std::string dir = qemu_dir(m);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    for (auto& n : names) ::unlink((dir + "/" + n).c_str());
    ::rmdir(dir.c_str());
}

}  // namespace sim
