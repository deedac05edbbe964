#include "driver/guest_init_data.h"

#include <cstdio>

#include "job/wrapper_log.h"
#include "platform/files.h"
#include "vm/vbox_vm.h"
#include "xml/app_init_data.h"

std::string lumo_init_data_lines(const APP_INIT_DATA& init_data) {
    std::string lines;
    char line[512];
    snprintf(line, sizeof(line), "ZARVO_USERNAME=%s\n", init_data.user_name);
    lines += line;
    snprintf(line, sizeof(line), "ZARVO_AUTHENTICATOR=%s\n", init_data.authenticator);
    lines += line;
    snprintf(line, sizeof(line), "ZARVO_USERID=%d\n", init_data.userid);
    lines += line;
    snprintf(line, sizeof(line), "ZARVO_HOSTID=%d\n", init_data.hostid);
    lines += line;
    // Seventeen significant digits are enough for a double to be read back as exactly the same
    // value.
    snprintf(line, sizeof(line), "ZARVO_USER_TOTAL_CREDIT=%.17g\n", init_data.user_total_credit);
    lines += line;
    snprintf(line, sizeof(line), "ZARVO_HOST_TOTAL_CREDIT=%.17g\n", init_data.host_total_credit);
    lines += line;
    return lines;
}

void write_guest_init_data(VBOX_BASE& vm, const APP_INIT_DATA& init_data) {
    if (!vm.enable_floppyio) return;
    // A guest restored from a snapshot or a saved state read its data when it first booted.
    if (!vm.guest_boots_afresh) return;
    if (!vm.floppy) {
        // A VM an earlier process made, powered off before its first checkpoint: its guest boots
        // afresh and waits for its data as on the first run.
        wrapper_log(
            "The guest boots afresh on the VM of an earlier run: its init data goes on the floppy again.");
        if (!vm.open_floppy_channel()) return;
    }
    std::string data;
    if (vm.enable_lumo_dataformat) {
        data = lumo_init_data_lines(init_data);
    } else if (read_file_string("init_data.xml", data) != 0) {
        wrapper_log("WARNING: Cannot write init_data.xml to floppy abstration device");
        data.clear();
    }
    vm.send_to_floppy(data);
}
