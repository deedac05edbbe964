// How a new VM is reached: bandwidth group, port forwards, remote desktop
// and the shared folder.
#include <cstdio>
#include <string>

#include "job/wrapper_log.h"
#include "platform/network.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"
#include "vm/vm_create_steps.h"

namespace {

int add_bandwidth_group(VBOX_BASE& vm) {
    if (!vm.version_newer_than(4, 2, 0)) return 0;
    wrapper_log("Adding network bandwidth throttle group to VM. (Defaulting to 1024GB)");
    std::string command = "bandwidthctl " + shell_quote(vm.vm_name) + " add " +
                          shell_quote(vm.vm_name + "_net") + " --type network --limit 1024G ";
    std::string output;
    int rc = vm.run_vboxmanage(command, output, "network throttle group (add)", true, true, true);
    if (rc) return rc;
    // A group limits only the adapters bound to it.
    return modify_vm(vm, "--nicbandwidthgroup1 " + shell_quote(vm.vm_name + "_net") + " ",
                     "network throttle group (bind)", true, true, true);
}

int add_port_forwards(VBOX_BASE& vm) {
    if (!vm.enable_network) return 0;
    if (vm.pf_guest_port) {
        VBOX_PORT_FORWARD web_application;
        web_application.host_port = vm.pf_host_port;
        web_application.guest_port = vm.pf_guest_port;
        web_application.is_remote = false;
        web_application.nports = 0;
        if (!vm.pf_host_port) {
            int port = 0;
            int rc = zarvo_get_free_port(false, port);
            if (rc) return rc;
            web_application.host_port = port;
            vm.pf_host_port = port;
        }
        vm.port_forwards.push_back(web_application);
    }
    for (const VBOX_PORT_FORWARD& rule : vm.port_forwards) {
        wrapper_log("forwarding host port %d to guest port %d", rule.host_port, rule.guest_port);
        char rule_text[256];
        snprintf(rule_text, sizeof(rule_text), ",tcp,%s,%d,,%d", rule.is_remote ? "" : "127.0.0.1",
                 rule.host_port, rule.guest_port);
        int rc = modify_vm(vm, "--natpf1 " + shell_quote(rule_text) + " ", "add updated port forwarding rule",
                           true, true, true);
        if (rc) return rc;
    }
    return 0;
}

int enable_remote_desktop(VBOX_BASE& vm) {
    if (!vm.enable_remotedesktop) return 0;
    wrapper_log("Enabling remote desktop for VM.");
    if (!vm.detect_extension_pack()) {
        wrapper_log("Required extension pack not installed, remote desktop not enabled.");
        return 0;
    }
    int port = 0;
    int rc = zarvo_get_free_port(false, port);
    if (rc) return rc;
    vm.remote_desktop_port = port;
    // The server takes no password, so it listens on the loopback interface
    // only; the address reported to the client is localhost.
    return modify_vm(vm,
                     "--vrde on --vrdeextpack default --vrdeauthlibrary default --vrdeauthtype null "
                     "--vrdeaddress 127.0.0.1 --vrdeport " +
                         std::to_string(port) + " ",
                     "remote desktop", true, true, true);
}

int add_shared_folder(VBOX_BASE& vm, const std::string& cwd) {
    if (!vm.enable_shared_directory) return 0;
    wrapper_log("Enabling shared directory for VM.");
    std::string command = "sharedfolder add " + shell_quote(vm.vm_name) + " --name " + shell_quote("shared") +
                          " --hostpath " + shell_quote(cwd + "/shared");
    std::string output;
    return vm.run_vboxmanage(command, output, "enable shared dir", true, true, true);
}

}  // namespace

int configure_access(VBOX_BASE& vm, const std::string& cwd) {
    int rc = add_bandwidth_group(vm);
    if (rc) return rc;
    rc = add_port_forwards(vm);
    if (rc) return rc;
    rc = enable_remote_desktop(vm);
    if (rc) return rc;
    return add_shared_folder(vm, cwd);
}
