// A VM controller that runs no command: the driver's tests set its state and
// read what the driver asked of it. Every operation succeeds unless a test
// sets its result, and is recorded by name in `calls`.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "vm/vbox_vm.h"

class FAKE_VM : public VBOX_BASE {
public:
    FAKE_VM() { online = true; }

    std::vector<std::string> calls;
    std::function<void(FAKE_VM&)> on_poll;  // runs at each poll_state, after it is recorded
    std::string vm_log;                     // what the VM log holds (read_vm_log)
    int run_vm_result = 0;
    int pause_result = 0;
    int resume_result = 0;
    int snapshot_result = 0;
    double bytes_sent = 0, bytes_received = 0;
    double cpu_seconds = 0;

    int count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

    int run_vm(bool) override { return record("run_vm", run_vm_result); }
    void poll_state(bool) override {
        calls.push_back("poll_state");
        ++state_reads;
        if (on_poll) on_poll(*this);
    }
    int stop_vm() override { return stopped("stop_vm"); }
    int poweroff_vm() override { return stopped("poweroff_vm"); }
    int pause_vm() override {
        if (pause_result == 0) vm_suspended = true;
        return record("pause_vm", pause_result);
    }
    int resume_vm() override {
        if (resume_result == 0) vm_suspended = false;
        return record("resume_vm", resume_result);
    }
    int take_snapshot(double) override { return record("take_snapshot", snapshot_result); }
    void teardown_vm() override { stopped("teardown_vm"); }
    void report_hypervisor_logs(bool include_logs) override {
        calls.push_back(include_logs ? "report_hypervisor_logs(full)" : "report_hypervisor_logs");
    }
    int read_vm_log(std::string& text, bool, unsigned) override {
        text = vm_log;
        return 0;
    }
    void report_guest_log() override {}
    int query_bytes_sent(double& bytes) override {
        bytes = bytes_sent;
        return record("query_bytes_sent", 0);
    }
    int query_bytes_received(double& bytes) override {
        bytes = bytes_received;
        return record("query_bytes_received", 0);
    }
    double measure_vm_cpu_time() override { return cpu_seconds; }
    int set_network_enabled(bool enabled) override {
        vm_network_suspended = !enabled;
        return record(enabled ? "set_network_enabled(on)" : "set_network_enabled(off)", 0);
    }
    int set_cpu_throttle(int) override { return record("set_cpu_throttle", 0); }
    int set_network_throttle(int) override { return record("set_network_throttle", 0); }
    int set_low_priority() override { return record("set_low_priority", 0); }
    int set_normal_priority() override { return record("set_normal_priority", 0); }
    void report_hypervisor_status() override { calls.push_back("report_hypervisor_status"); }
    int get_vm_exit_status(int& status) override {
        status = 0;
        return 0;
    }

    // Never reached by the driver's loop and launch once run_vm is replaced.
    int prepare_environment() override { return record("prepare_environment", 0); }
    int create_vm() override { return record("create_vm", 0); }
    int register_vm() override { return record("register_vm", 0); }
    int deregister_vm(bool) override { return record("deregister_vm", 0); }
    int deregister_stale_vm() override { return record("deregister_stale_vm", 0); }
    int start_vm() override { return record("start_vm", 0); }
    int delete_stale_snapshots(bool) override { return record("delete_stale_snapshots", 0); }
    int restore_current_snapshot() override { return record("restore_current_snapshot", 0); }
    int detect_registration() override { return record("detect_registration", 0); }
    bool check_host_ready(std::string&) override { return true; }
    bool detect_disk_registration() override { return false; }
    bool detect_extension_pack() override { return false; }
    int find_guest_additions(std::string&) override { return record("find_guest_additions", 0); }
    int find_default_bridged_interface(std::string&) override {
        return record("find_default_bridged_interface", 0);
    }
    int find_vm_process_id() override { return record("find_vm_process_id", 0); }

private:
    int record(const char* call, int result) {
        calls.push_back(call);
        return result;
    }
    int stopped(const char* call) {
        online = false;
        return record(call, 0);
    }
};
