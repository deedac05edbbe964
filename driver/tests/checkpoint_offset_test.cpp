#include "driver/checkpoint_offset.h"

#include <cstdlib>
#include <utime.h>

#include "tests/support/slot_dir.h"

namespace {

// What the C library's generator gives for one seed, worked out here
// independently of the product's arithmetic.
int expected_offset(unsigned int seed) {
    srand(seed);
    long n = static_cast<long>(rand() / 2147483647.0 * 100000);
    return static_cast<int>(n % 600);
}

TEST(CheckpointOffset, KnownSeedsAndRange) {
    // srand(1) makes rand() start with 1804289383: 0.840188 * 100000 = 84018.
    EXPECT_EQ(checkpoint_offset_for_seed(1), 84018 % 600);
    for (unsigned seed : {0u, 2u, 12345u, 0xffffffffu, 1766380000u}) {
        int offset = checkpoint_offset_for_seed(seed);
        EXPECT_EQ(offset, expected_offset(seed)) << seed;
        EXPECT_GE(offset, 0);
        EXPECT_LT(offset, 600);
    }
}

class CheckpointOffsetInSlot : public SlotDirTest {};

TEST_F(CheckpointOffsetInSlot, WithoutImageTheSeedIsTheCurrentSecond) {
    const time_t now = 1766380123;
    EXPECT_EQ(choose_checkpoint_offset(now), expected_offset(static_cast<unsigned>(now)));
}

TEST_F(CheckpointOffsetInSlot, ImageTimeTimesCurrentSecondAsA32BitProduct) {
    write_file("vm_image.vdi", "disk");
    const time_t mtime = 1700000001;
    struct utimbuf times = {mtime, mtime};
    ASSERT_EQ(utime("vm_image.vdi", &times), 0);
    const time_t now = 1766380123;
    unsigned int seed = static_cast<unsigned int>(mtime) * static_cast<unsigned int>(now);
    EXPECT_EQ(choose_checkpoint_offset(now), expected_offset(seed));

    // Another numbered image does not change which file seeds the offset.
    write_file("vm_image_2.vdi", "other disk");
    EXPECT_EQ(choose_checkpoint_offset(now), expected_offset(seed));
}

}  // namespace
