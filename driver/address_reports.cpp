#include <cstdio>

#include "job/wrapper_log.h"
#include "driver/vbox_checkpoint.h"
#include "platform/files.h"
#include "runtime/zarvo_api.h"
#include "vm/vbox_vm.h"

void report_web_application(VBOX_BASE& vm) {
    // A task that ships its own graphics program keeps that one.
    if (!vm.pf_host_port || zarvo_path_exists("graphics_app")) return;
    char url[256];
    snprintf(url, sizeof(url), "http://localhost:%d", vm.pf_host_port);
    wrapper_log("Detected: Web Application Enabled (%s)", url);
    zarvo_set_web_graphics_address(url);
}

void report_remote_desktop(VBOX_BASE& vm) {
    if (!vm.remote_desktop_port) return;
    char address[256];
    snprintf(address, sizeof(address), "localhost:%d", vm.remote_desktop_port);
    wrapper_log("Detected: Remote Desktop Enabled (%s)", address);
    zarvo_set_remote_desktop_address(address);
}
