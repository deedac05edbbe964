// The QEMU controller: the task's VM run by qemu-system-x86_64, a child of this program, driven
// through QEMU's machine protocol (QMP) on a socket in the VM's folder. It does what the
// VirtualBox controller does, behind the same VBOX_BASE operations, so the job driver does not
// know which one it has.
//
// Everything of the VM lives in the slot, in the folder named vm_base_name:
//   "machine.qemu"  written when the VM is created; the VM counts as registered while it exists
//   "disk.qcow2"    the disk: a qcow2 overlay whose backing file is the job's image (VDI, raw,
//                   qcow2 or VMDK), so the image itself is never written. It also holds the
//                   snapshots (the checkpoint, and "saved_state" after a save on quit), each
//                   with the guest's memory.
//   "cache.qcow2"   the cache disk's overlay, where the job has one
//   "qmp.sock", "qemu.pid", "serial.log" (the guest's serial console), "qemu.log" (QEMU's own
//                   standard error); the last two are moved into the slot when the VM is removed
// The floppy channel is the job's floppy image grown to a 1.44 MB floppy (QEMU takes only the
// sizes of real floppies), the channel's layout at its start; QEMU reads and writes it in
// place, so both directions work while the guest runs. Snapshots leave it out: it is a channel,
// not the guest's state.
#ifndef VMHARBOR_QEMU_QEMU_VM_H
#define VMHARBOR_QEMU_QEMU_VM_H

#include <string>
#include <vector>

#include "qemu/cpu_slices.h"
#include "qemu/guest_silence.h"
#include "qemu/log_follower.h"
#include "qemu/qmp_client.h"
#include "vm/vbox_vm.h"

namespace qemu {

// The size the floppy channel's image is grown to: a 1.44 MB floppy.
constexpr long long FLOPPY_DRIVE_BYTES = 1474560;
// The oldest QEMU taken: snapshots of chosen disks through QMP (snapshot-save) came in 6.0.
constexpr int OLDEST_MAJOR = 6;
constexpr int OLDEST_MINOR = 0;

class QEMU_VM : public VBOX_BASE {
public:
    QEMU_VM();
    ~QEMU_VM() override;

    // The program started; found on PATH when it names no folder.
    std::string qemu_program = "qemu-system-x86_64";
    std::string qemu_img_program = "qemu-img";
    // QEMU's -accel value: "kvm" where KVM works, "tcg" (emulation) where the job allows it.
    std::string accelerator = "kvm";

    int prepare_environment() override;
    int create_vm() override;
    int register_vm() override;
    int deregister_vm(bool delete_media) override;
    int deregister_stale_vm() override;
    void poll_state(bool log_state) override;
    int start_vm() override;
    int stop_vm() override;
    int poweroff_vm() override;
    int pause_vm() override;
    int resume_vm() override;
    int take_snapshot(double elapsed_seconds) override;
    int delete_stale_snapshots(bool delete_all) override;
    int restore_current_snapshot() override;
    bool has_current_snapshot() override;
    bool current_snapshot_name(std::string& name) override;
    void report_hypervisor_status() override;
    void report_guest_log() override;
    int detect_registration() override;
    bool check_host_ready(std::string& message) override;
    bool machine_file_exists() override;
    bool detect_disk_registration() override;
    bool detect_extension_pack() override;
    bool log_shows_host_out_of_memory() override;
    bool log_shows_guest_out_of_memory() override;
    int find_guest_additions(std::string& path) override;
    int find_default_bridged_interface(std::string& name) override;
    int query_bytes_sent(double& bytes) override;
    int query_bytes_received(double& bytes) override;
    int find_vm_process_id() override;
    int get_vm_exit_status(int& status) override;
    double measure_vm_cpu_time() override;
    int read_service_log(std::string& text, bool tail_only, unsigned max_bytes) override;
    int read_vm_log(std::string& text, bool tail_only, unsigned max_bytes) override;
    int set_network_enabled(bool enabled) override;
    int set_cpu_throttle(int percent) override;
    int set_network_throttle(int kilobytes_per_second) override;
    int set_low_priority() override;
    int set_normal_priority() override;

    // The VM's folder and its files (absolute).
    std::string vm_dir() const;
    std::string vm_file(const char* name) const;
    std::string log_file(const char* name) const;
    // The arguments QEMU is started with (after the program name), from the job and the state
    // to load (empty: a fresh boot).
    std::vector<std::string> qemu_arguments() const;

private:
    int connect_qmp(double timeout);
    // Reaps QEMU when it has ended: its status, CPU time and last messages go to the log.
    bool reap(bool wait);
    void forget_process();
    // Takes QEMU's events: a SHUTDOWN tells why QEMU is ending.
    void note_events();
    bool qemu_running();
    // QEMU has said it is ending: its SHUTDOWN event came, or it closed its control connection.
    bool qemu_says_it_ends();
    int quit_qemu(double wait_seconds);
    // The guest's and QEMU's new lines, relayed to the task log.
    void relay_lines();
    // Both logs followed from these offsets of the files in the VM's folder.
    void follow_logs(long long serial_offset, long long messages_offset);
    // Saves memory and disks under tag, the VM stopped; 0, CHECKPOINT_NOT_NOW or an error.
    int save_snapshot(const std::string& tag);
    int run_snapshot_job(const char* command, const std::string& tag, bool log_error);
    std::vector<std::string> list_snapshots();
    std::vector<std::string> snapshot_devices() const;
    bool virtio_queues_idle();
    // A look at whether the guest has gone silent (qemu/guest_silence.h), logged once a silence.
    void watch_silence();
    // A file of the shared folder written, added or removed since the last look.
    bool shared_folder_changed();

    QMP_CLIENT qmp_;
    CPU_SLICES slices_;
    int cpu_limit_ = 100;  // the CPU throttle asked for, in percent
    bool child_ = false;   // vm_process_id is our child (else a QEMU of an earlier process)
    bool exited_ = false;
    int exit_word_ = 0;
    bool state_failing_ = false;
    bool adoption_checked_ = false;  // an earlier process's QEMU looked for
    std::string last_state_ = "poweroff";
    std::string shutdown_reason_;   // of QEMU's SHUTDOWN event, empty before one
    std::string load_tag_;          // the snapshot the next start continues from
    std::string current_snapshot_;  // the checkpoint taken last
    LOG_FOLLOWER serial_log_;       // serial.log, relayed from where the last pass ended
    LOG_FOLLOWER messages_log_;     // qemu.log, the same
    bool tail_stale_ = true;        // the console grew since vm_log_tail was read
    bool said_no_counters_ = false;
    bool said_no_rate_limit_ = false;
    bool said_not_now_ = false;
    long long share_used_index_ = -1;  // requests of the shared folder answered, at the last look
    GUEST_SILENCE silence_;
    bool guest_heard_ = false;      // a console line since the last look at the silence
    double shared_looked_ = 0;      // when the shared folder was last looked at (vm.clock)
    std::string shared_signature_;  // what it looked like then
    int job_seq_ = 0;
    std::string last_job_error_;  // the error of the last snapshot job
};

}  // namespace qemu

#endif  // VMHARBOR_QEMU_QEMU_VM_H
