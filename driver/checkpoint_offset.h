// Tasks that start together must not all take their first snapshot at the
// same moment, so each process delays its first checkpoint by 0..599 s.
#pragma once

#include <ctime>

// The offset for a pseudo-random seed.
int checkpoint_offset_for_seed(unsigned int seed);

// The seed is the disk image's modification time times the current second
// (as a 32-bit product) when "vm_image.vdi" exists in the slot directory, the
// current second otherwise.
int choose_checkpoint_offset(time_t now);
