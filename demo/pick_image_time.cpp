// Prints a modification time for the disk image that makes vmharbor's first
// checkpoint come soon. vmharbor delays its first checkpoint by an offset of
// 0..599 s drawn from srand(image mtime x start time); the demo wants a few
// seconds at most, for whichever of the next three seconds vmharbor starts in.
// Usage: pick_image_time [max_offset]   (default 5)
#include <cstdio>
#include <cstdlib>
#include <ctime>

static int offset_for(unsigned mtime, unsigned now) {
    srand(mtime * now);
    long n = static_cast<long>(rand() / 2147483647.0 * 100000);
    return static_cast<int>(n % 600);
}

int main(int argc, char** argv) {
    int max_offset = argc > 1 ? atoi(argv[1]) : 5;
    unsigned now = static_cast<unsigned>(time(nullptr));
    for (unsigned m = 1600000000u; m < 1700000000u; ++m) {
        if (offset_for(m, now) <= max_offset && offset_for(m, now + 1) <= max_offset &&
            offset_for(m, now + 2) <= max_offset) {
            printf("%u\n", m);
            return 0;
        }
    }
    return 1;
}
