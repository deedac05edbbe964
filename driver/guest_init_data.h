// The guest learns who runs it through the floppy channel.
#pragma once

#include <string>

struct APP_INIT_DATA;
class VBOX_BASE;

// The six "ZARVO_" lines that guests using the lumo data format read.
std::string lumo_init_data_lines(const APP_INIT_DATA& init_data);

// Hands the guest its init data: the lumo lines, or else the whole
// "init_data.xml" of the slot. Does nothing unless the job uses the floppy and
// the guest booted afresh (on a VM made by this process or an earlier one): a
// guest restored from a snapshot or a saved state has its data.
void write_guest_init_data(VBOX_BASE& vm, const APP_INIT_DATA& init_data);
