// The scripted guest as a machine engine: its VM process runs the guest script itself, so the
// engine holds it with SIGSTOP and SIGCONT and reads its position from the runtime report.
#include <signal.h>

#include <cstdio>

#include "sim/hypervisor/commands.h"
#include "sim/hypervisor/machine_engine.h"
#include "sim/hypervisor/proc.h"
#include "sim/hypervisor/qemu_machine.h"

namespace sim {

namespace {

bool is_guest_script(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char head[12] = {0};
    size_t n = std::fread(head, 1, 11, f);
    std::fclose(f);
    return n == 11 && std::string(head, 11) == "#!sim-guest";
}

class ScriptedMachine : public MachineEngine {
public:
    ScriptedMachine(Session& s, Machine& m, const std::string& script_path)
        : s_(s), m_(m), script_path_(script_path) {}

    bool start(LaunchPlan& launch, const GuestPosition& restore_from, std::string&) override {
        drop_qemu_start(s_, m_);
        launch.script_path = script_path_;
        launch.position = restore_from;
        return true;
    }
    void started() override {}
    bool pause(std::string&) override {
        stop_and_wait(m_.pid, 2.0);
        return true;
    }
    bool resume(std::string&) override {
        ::kill(m_.pid, SIGCONT);
        return true;
    }
    bool save(const std::string&, bool ending, GuestPosition& position, std::string&) override {
        if (ending) {
            if (m_.pid) stop_and_wait(m_.pid, 2.0);  // the guest holds still while its position is taken
            current_position(s_, m_, position);
            return true;
        }
        bool pause_now = m_.state == "running";
        if (pause_now) stop_and_wait(m_.pid, 2.0);  // VirtualBox pauses the guest while it takes the snapshot
        current_position(s_, m_, position);
        if (pause_now) ::kill(m_.pid, SIGCONT);
        return true;
    }
    // The guest reads the cable from the setting.
    bool set_link(int, bool, std::string&) override { return true; }
    // Ending the VM process ends the guest.
    void power_off() override {}
    // The position is all a snapshot holds, and it lives in the machine file.
    void delete_snapshot(const std::string&) override {}

private:
    Session& s_;
    Machine& m_;
    std::string script_path_;
};

}  // namespace

std::unique_ptr<MachineEngine> scripted_engine(Session& s, Machine& m, const std::string& script_path) {
    return std::unique_ptr<MachineEngine>(new ScriptedMachine(s, m, script_path));
}

std::unique_ptr<MachineEngine> engine_to_start(Session& s, Machine& m) {
    // The boot order decides which medium holds the guest: the first hard disk or DVD image
    // (in boot order, then controller and port order) that is a guest script.
    std::string script = first_boot_medium(s, m, is_guest_script);
    // A real bootable image (and no guest script) boots under QEMU.
    std::string image = script.empty() ? find_bootable_image(s, m) : std::string();
    if (!image.empty()) return qemu_engine(s, m, image);
    return scripted_engine(s, m, script);
}

std::unique_ptr<MachineEngine> engine_of(Session& s, Machine& m) {
    if (has_qemu_plan(s.home, m.uuid)) return qemu_engine(s, m, std::string());
    return scripted_engine(s, m, std::string());
}

}  // namespace sim
