// Queries about the host, the VirtualBox installation and the VM process.
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>

#include "driver/job/wrapper_log.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/procs.h"
#include "platform/text.h"
#include "runtime/zarvo_api.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"
#include "xml/app_init_data.h"

namespace {

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The value after key up to the end of its line, trimmed; empty when the
// key is missing (then found is false).
std::string value_after(const std::string& text, const std::string& key, bool& found) {
  size_t at = text.find(key);
  found = at != std::string::npos;
  if (!found) return "";
  size_t start = at + key.size();
  size_t end = text.find('\n', start);
  std::string value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  trim_whitespace(value);
  return value;
}

}  // namespace

namespace vboxmanage {

int VBOX_VM::prepare_environment() {
  APP_INIT_DATA aid;
  zarvo_copy_init_data(aid);

  const char* user_home = getenv("VBOX_USER_HOME");
  const char* home = getenv("HOME");
  if (user_home) {
    hypervisor_home_dir = user_home;
  } else if (home) {
    hypervisor_home_dir = std::string(home) + "/.VirtualBox";
  }

  if (aid.using_sandbox || !home) {
    hypervisor_home_dir = std::string(aid.project_dir) + "/../virtualbox";
    if (!zarvo_path_exists(hypervisor_home_dir.c_str())) {
      // A failure shows up in the first VBoxManage command that needs it.
      zarvo_make_dir(hypervisor_home_dir.c_str());
    }
    if (setenv("VBOX_USER_HOME", hypervisor_home_dir.c_str(), 1)) {
      wrapper_log("Failed to modify the VBOX_USER_HOME path.");
    }
  }

  int rc = read_hypervisor_version();
  if (rc) return rc;
  // Without a Guest Additions image the VM is still created; the field
  // simply stays empty.
  find_guest_additions(guest_additions_iso);
  return 0;
}

bool VBOX_VM::check_host_ready(std::string& message) {
  std::string command = "list hostinfo ";
  std::string output;
  bool ready = run_vboxmanage(command, output, "host info", true, true, true) == 0;

  // The checks run in this order and all apply: the last failing one
  // decides the message.
  if (output.empty()) {
    wrapper_log("WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).");
    message = "Communication with VM Hypervisor failed. (Possibly Out of Memory).";
    ready = false;
  }
  if (!contains(output, "Processor count:")) {
    wrapper_log("WARNING: Communication with VM Hypervisor failed.");
    message = "Communication with VM Hypervisor failed.";
    ready = false;
  }
  if (contains(output, "WARNING: The vboxdrv kernel module is not loaded.")) {
    wrapper_log("WARNING: The vboxdrv kernel module is not loaded.");
    wrapper_log("WARNING: Please update/recompile VirtualBox kernel drivers.");
    message = "Please update/recompile VirtualBox kernel drivers.";
    ready = false;
  }
  return ready;
}

bool VBOX_VM::detect_extension_pack() {
  std::string command = "list extpacks";
  std::string output;
  if (run_vboxmanage(command, output, "extpack detection", false, false, true)) return false;
  return contains(output, "Oracle VM VirtualBox Extension Pack") && contains(output, "VBoxVRDP");
}

namespace {

// Runs a listing and takes the value of the first line holding key.
int lookup_listing(VBOX_BASE& vm, const char* listing, const char* label,
                   const char* key, std::string& value) {
  std::string command = listing;
  std::string output;
  int rc = vm.run_vboxmanage(command, output, label, true, true, true);
  bool found = false;
  std::string text = value_after(output, key, found);
  if (!found) return E_NOT_FOUND;
  value = text;
  if (value.empty()) return E_NOT_FOUND;
  return rc;
}

}  // namespace

int VBOX_VM::find_guest_additions(std::string& path) {
  return lookup_listing(*this, "list systemproperties", "guest additions",
                        "Default Guest Additions ISO:", path);
}

int VBOX_VM::find_default_bridged_interface(std::string& name) {
  return lookup_listing(*this, "list bridgedifs", "default interface", "Name:", name);
}

int VBOX_VM::find_vm_process_id() {
  std::string log;
  read_vm_log(log, false, 0);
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

// Sums every counter of the form c="<number>" in a statistics listing.
double sum_counters(const std::string& output) {
  double total = 0;
  const std::string marker = "c=\"";
  size_t at = output.find(marker);
  while (at != std::string::npos) {
    size_t start = at + marker.size();
    size_t end = output.find('"', start);
    total += atof(output.substr(start, end == std::string::npos ? std::string::npos : end - start).c_str());
    if (end == std::string::npos) break;
    at = output.find(marker, end + 1);
  }
  return total;
}

int query_counters(VBOX_BASE& vm, const char* statistics, const char* label, double& bytes) {
  std::string command = "debugvm " + shell_quote(vm.vm_name) + " " + statistics;
  std::string output;
  int rc = vm.run_vboxmanage(command, output, label, true, true, true);
  if (rc) return rc;
  bytes = sum_counters(output);
  return 0;
}

}  // namespace

int VBOX_VM::query_bytes_sent(double& bytes) {
  return query_counters(*this, "statistics --pattern \"/Devices/*/TransmitBytes\" ",
                        "get bytes sent", bytes);
}

int VBOX_VM::query_bytes_received(double& bytes) {
  return query_counters(*this, "statistics --pattern \"/Devices/*/ReceiveBytes\" ",
                        "get bytes received", bytes);
}

int VBOX_VM::set_low_priority() {
  if (!vm_process_id) return 0;
  return setpriority(PRIO_PROCESS, vm_process_id, 10);
}

int VBOX_VM::set_normal_priority() {
  if (!vm_process_id) return 0;
  return setpriority(PRIO_PROCESS, vm_process_id, 0);
}

void VBOX_VM::report_hypervisor_status() {}

}  // namespace vboxmanage
