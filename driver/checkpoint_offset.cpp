/*
 * Mixes the start time and the image's modification time into a seed, then reduces one rand() draw
 * to a delay in seconds.
 */
#include "driver/checkpoint_offset.h"

#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>

int checkpoint_offset_for_seed(unsigned int seed) {
    srand(seed);
    double r = rand() / 2147483647.0;
    // A draw of r = 0.5 gives n = 50000, and 50000 % 600 is an offset of 200 s.
    int n = static_cast<int>(r * 100000);
    return n % 600;
}

int choose_checkpoint_offset(time_t now) {
    uint32_t seed = static_cast<uint32_t>(now);
    struct stat image;
    // Always the plain name, whichever image --vmimage selects.
    if (stat("vm_image.vdi", &image) == 0) {
        seed = static_cast<uint32_t>(image.st_mtime) * static_cast<uint32_t>(now);
    }
    return checkpoint_offset_for_seed(seed);
}
