// The VM controller: everything the job driver does to the task's virtual
// machine. VBOX_BASE holds the controller's state and implements the
// operations that need no VirtualBox command syntax of their own;
// vboxmanage::VBOX_VM implements the rest through VBoxManage commands.
//
// Every int result is 0 for success, a negative platform error code, or a
// VirtualBox result code (see vm/vboxmanage_runner.h). All calls come from
// the job driver's main thread.
#ifndef VMHARBOR_VM_VBOX_VM_H
#define VMHARBOR_VM_VBOX_VM_H

#include <cstdint>
#include <string>

#include "job/vbox_job.h"
#include "platform/clock.h"
#include "vm/run_control.h"

// take_snapshot's result when the VM cannot be saved at this moment (the guest is in the middle
// of an exchange that a save would break): no checkpoint was taken, and the VM runs on; the
// caller tries again at its next pass.
constexpr int CHECKPOINT_NOT_NOW = 1;

namespace FloppyIONS {
class FloppyIO;
}

class VBOX_BASE : public VBOX_JOB {
public:
    VBOX_BASE();
    virtual ~VBOX_BASE();
    VBOX_BASE(const VBOX_BASE&) = delete;
    VBOX_BASE& operator=(const VBOX_BASE&) = delete;

    // Fields, in declaration order. Strings empty, numbers 0 and flags false
    // at construction unless noted.
    std::string hypervisor_home_dir;  // VirtualBox user home; holds VBoxSVC.log
    std::string guest_additions_iso;  // absolute path reported by VirtualBox
    std::string hypervisor_version;   // "VirtualBox VboxManage Interface (Version: x.y.z)"
    int most_guest_cpus;              // "Maximum guest CPU count" of the host's VirtualBox; 0: not known
    FloppyIONS::FloppyIO* floppy;     // owned; by create_vm or open_floppy_channel, deleted with it
    std::string vm_log_tail;          // last 8192 bytes of VBox.log while online
    int32_t last_guest_log_time[4];   // hours, minutes, seconds, fraction of the newest relayed guest line
    int32_t guest_log_process_id;     // the VM process whose log's guest lines are being relayed
    std::string vm_base_name;         // name the VM is created and registered under
    std::string vm_description;
    std::string vm_name;          // name (or UUID) used in every command
    std::string vm_cpu_count;     // decimal text
    std::string disk_image_file;  // relative to the slot directory
    std::string iso_image_file;
    std::string cache_disk_file;
    std::string floppy_image_file;
    double vm_cpu_seconds;  // largest CPU time of the VM process seen so far
    bool vm_suspended;
    bool vm_network_suspended;
    bool online;
    bool saving;
    bool restoring;
    bool crashed;
    bool stuck;  // in guru meditation: its VM process lives on and holds the session
    // The last state read was "saved": a start resumes the guest where it was saved.
    bool state_saved;
    // Set by run_vm for the start it makes: the guest boots afresh (the VM was powered off or
    // aborted, and no snapshot restore or saved state brings back a guest that ran before), so it
    // has not read its init data from the floppy. A VM found registered boots so after a quit or a
    // VM process that died before its first checkpoint. QEMU's start sets it from the snapshot it
    // goes on from.
    bool guest_boots_afresh;
    bool register_only;
    int32_t remote_desktop_port;
    bool headless;          // true at construction
    int32_t vm_process_id;  // 0 until found
    // How the VM process ended (its wait status), where the controller sees it end: QEMU is this
    // process's child, VirtualBox's VM process is not. -1 while not known.
    int32_t vm_process_wait_status;
    // Network limit in KB/s that run_vm sets before the start on VirtualBox 4.2.0 and older, whose
    // adapter speed a running VM's session refuses to change; -1 (at construction): none.
    int32_t start_network_throttle_kb;
    // Successful reads of the VM's state by poll_state, so that a wait can tell flags read after
    // an event from flags left by earlier polls (or by a VM of an earlier process).
    uint32_t state_reads;
    // Set by run_vm when one of its steps failed: which, and that step's own result (run_vm's
    // result may be RUN_VM_RETRY_LATER in its place).
    LAUNCH_STEP launch_failure_step;
    int32_t launch_failure_code;
    // The result of the query behind the last detect_disk_registration (0 when none was needed).
    int32_t disk_query_result;
    // Set by register_vm when VirtualBox refused the machine file because one of its hard disks has
    // the UUID of a hard disk registered at another path (another task's copy of the image, for
    // one): that path. Empty otherwise.
    std::string clashing_disk_path;
    // What the controller's waits go by: the start's looks for the VM process, the stop waits, the
    // clean-up pause and the pauses between command retries. system_clock() at construction; main
    // gives the program's clock.
    CLOCK* clock;

    // Virtual operations, in table order. "base" marks those implemented here.
    virtual int prepare_environment() = 0;
    virtual int create_vm() = 0;
    virtual int register_vm() = 0;
    virtual int deregister_vm(bool delete_media) = 0;
    virtual int deregister_stale_vm() = 0;
    virtual void poll_state(bool log_state) = 0;
    virtual int start_vm() = 0;
    virtual int stop_vm() = 0;
    virtual int poweroff_vm() = 0;
    virtual int pause_vm() = 0;
    virtual int resume_vm() = 0;
    virtual int take_snapshot(double elapsed_seconds) = 0;
    virtual int delete_stale_snapshots(bool delete_all) = 0;
    virtual int restore_current_snapshot() = 0;
    virtual int run_vm(bool restore_snapshot);               // base
    virtual void teardown_vm();                              // base
    virtual void report_hypervisor_logs(bool include_logs);  // base
    virtual void report_hypervisor_status() = 0;
    virtual void report_guest_log();  // base
    virtual int detect_registration() = 0;
    virtual bool check_host_ready(std::string& message) = 0;
    virtual bool machine_file_exists();  // base
    virtual bool detect_disk_registration() = 0;
    virtual bool detect_extension_pack() = 0;
    virtual bool log_shows_virtualization_disabled();                    // base
    virtual bool log_shows_virtualization_in_use();                      // base
    virtual bool log_shows_virtualization_missing();                     // base
    virtual bool log_shows_power_up_failure();                           // base
    virtual bool log_shows_host_out_of_memory();                         // base
    virtual bool log_shows_guest_out_of_memory();                        // base
    virtual bool version_newer_than(int major, int minor, int release);  // base
    virtual int find_guest_additions(std::string& path) = 0;
    virtual bool get_working_directory(std::string& dir);  // base
    virtual int find_default_bridged_interface(std::string& name) = 0;
    virtual int query_bytes_sent(double& bytes) = 0;
    virtual int query_bytes_received(double& bytes) = 0;
    virtual int find_vm_process_id() = 0;
    virtual int get_vm_exit_status(int& status) = 0;
    virtual double measure_vm_cpu_time() = 0;
    virtual int read_service_log(std::string& text, bool tail_only, unsigned max_bytes);  // base
    virtual int read_vm_log(std::string& text, bool tail_only, unsigned max_bytes);       // base
    virtual int read_trace_log(std::string& text, bool tail_only, unsigned max_bytes);    // base
    virtual int set_network_enabled(bool enabled) = 0;
    virtual int set_cpu_throttle(int percent) = 0;
    virtual int set_network_throttle(int kilobytes_per_second) = 0;
    virtual int receive_from_floppy(std::string& data);   // base
    virtual int send_to_floppy(const std::string& data);  // base
    virtual int set_low_priority() = 0;
    virtual int set_normal_priority() = 0;
    virtual int launch_service();     // base
    virtual int launch_vm_process();  // base

    // The command runner (vm/vboxmanage_runner.h) as members; they use no
    // field of the controller.
    int run_vboxmanage(std::string& arguments, std::string& output, const std::string& label, bool log_error,
                       bool retry_failures, bool log_trace);
    int vbm_popen(const std::string& command_line, std::string& output);
    void append_replay_line(const std::string& command_line);
    void append_trace_entry(const std::string& command_line, const std::string& output, int code);

    // The host side of the floppy channel on the image an earlier process of the task made, for a
    // guest that boots afresh on a VM this process did not create: opened as it is (a missing
    // image is made anew), so that a send writes what a first run writes. Nothing when the job
    // has no floppy or the channel is open already; false when it cannot be opened.
    bool open_floppy_channel();

    // Reads "VBoxManage --version" into hypervisor_version.
    int read_hypervisor_version();

    // The disk whose holder is a stale VM of this task: one the job attaches
    // as a hard disk, so the cache disk with ISO contextualization (none
    // without one), else the disk image.
    const std::string& stale_vm_disk_file() const;

    // True when the VM registered as vm_base_name has a current snapshot.
    virtual bool has_current_snapshot();
    // The same, with the current snapshot's name.
    virtual bool current_snapshot_name(std::string& name);
};

namespace vboxmanage {

class VBOX_VM : public VBOX_BASE {
public:
    VBOX_VM();
    ~VBOX_VM() override;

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
    void report_hypervisor_status() override;
    int detect_registration() override;
    bool check_host_ready(std::string& message) override;
    bool detect_disk_registration() override;
    bool detect_extension_pack() override;
    int find_guest_additions(std::string& path) override;
    int find_default_bridged_interface(std::string& name) override;
    int query_bytes_sent(double& bytes) override;
    int query_bytes_received(double& bytes) override;
    int find_vm_process_id() override;
    int get_vm_exit_status(int& status) override;
    double measure_vm_cpu_time() override;
    int set_network_enabled(bool enabled) override;
    int set_cpu_throttle(int percent) override;
    int set_network_throttle(int kilobytes_per_second) override;
    int set_low_priority() override;
    int set_normal_priority() override;
};

}  // namespace vboxmanage

#endif  // VMHARBOR_VM_VBOX_VM_H
