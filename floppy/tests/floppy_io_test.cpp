// Host and guest channels on one real image file in a private temporary directory.
#include "floppy/floppy_io.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

using namespace FloppyIONS;

namespace {

class FloppyIOTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/floppy_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        image_ = dir_ + "/vm_floppy.img";
    }
    void TearDown() override {
        unlink(image_.c_str());
        rmdir(dir_.c_str());
    }

    std::string image_bytes() const {
        std::ifstream in(image_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void write_image(const std::string& bytes) const {
        std::ofstream out(image_, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // Number of non-zero bytes in [begin, end) of the image.
    int nonzero_bytes(int begin, int end) const {
        std::string bytes = image_bytes();
        int count = 0;
        for (int i = begin; i < end && i < static_cast<int>(bytes.size()); ++i) count += bytes[i] != 0;
        return count;
    }

    std::string dir_;
    std::string image_;
};

TEST_F(FloppyIOTest, FreshImageIsZeroFilledAtItsFixedSize) {
    write_image(std::string(40000, 'x'));  // an old, larger file is truncated
    FloppyIO host(image_);
    ASSERT_TRUE(host.ready()) << host.error_text;
    std::string bytes = image_bytes();
    EXPECT_EQ(bytes.size(), 28672u);
    EXPECT_EQ(nonzero_bytes(0, 28672), 0);
    EXPECT_EQ(host.output_offset, 0);
    EXPECT_EQ(host.input_offset, 14335);
    EXPECT_EQ(host.output_flag_offset, 28670);
    EXPECT_EQ(host.input_flag_offset, 28671);
}

TEST_F(FloppyIOTest, HostToGuestAndBackWithFlags) {
    FloppyIO host(image_);
    FloppyIO guest(image_, F_GUEST | F_NOCREATE | F_NORESET);
    ASSERT_TRUE(host.ready());
    ASSERT_TRUE(guest.ready());

    EXPECT_EQ(host.send("ZARVO_USERNAME=alice"), 20);
    EXPECT_EQ(image_bytes()[28670], 1) << "host-to-guest flag set";
    std::string got;
    EXPECT_EQ(guest.receive(got), 20);
    EXPECT_EQ(got, "ZARVO_USERNAME=alice");
    EXPECT_EQ(image_bytes()[28670], 0) << "guest acknowledged";

    EXPECT_EQ(guest.send("done"), 4);
    EXPECT_EQ(image_bytes()[28671], 1);
    EXPECT_EQ(image_bytes().substr(14335, 5), std::string("done\0", 5));
    EXPECT_EQ(host.receive(), "done");
    EXPECT_EQ(image_bytes()[28671], 0);
    // The host's own message area was not touched by the guest's message.
    EXPECT_EQ(image_bytes().substr(0, 20), "ZARVO_USERNAME=alice");
}

TEST_F(FloppyIOTest, LongMessageIsCutAndAreaEndsWithZero) {
    FloppyIO host(image_);
    FloppyIO guest(image_, F_GUEST | F_NOCREATE | F_NORESET);
    std::string text(20000, 'a');
    EXPECT_EQ(host.send(text), 14334);
    std::string bytes = image_bytes();
    EXPECT_EQ(bytes.substr(0, 14334), std::string(14334, 'a'));
    EXPECT_EQ(bytes[14334], 0);
    EXPECT_EQ(nonzero_bytes(14335, 28670), 0) << "guest area untouched";
    EXPECT_EQ(guest.receive(), std::string(14334, 'a'));
}

TEST_F(FloppyIOTest, ShorterMessageLeavesNoTraceOfEarlierOne) {
    FloppyIO host(image_);
    FloppyIO guest(image_, F_GUEST | F_NOCREATE | F_NORESET);
    host.send(std::string(100, 'L'));
    host.send(std::string(10, 's'));
    EXPECT_EQ(nonzero_bytes(10, 14335), 0);
    EXPECT_EQ(guest.receive(), std::string(10, 's'));
}

TEST_F(FloppyIOTest, AreaWithoutZeroIsTakenWhole) {
    std::string bytes(28672, 0);
    for (int i = 14335; i < 28670; ++i) bytes[i] = 'g';
    bytes[28671] = 1;
    write_image(bytes);
    FloppyIO host(image_, F_NOCREATE | F_NORESET);
    std::string got;
    EXPECT_EQ(host.receive(got), 14335);
    EXPECT_EQ(got, std::string(14335, 'g'));
}

TEST_F(FloppyIOTest, OpenModes) {
    // F_NOCREATE on a missing image creates it and zero-fills it, even with F_NORESET.
    {
        FloppyIO host(image_, F_NOCREATE | F_NORESET);
        ASSERT_TRUE(host.ready()) << host.error_text;
        EXPECT_EQ(image_bytes(), std::string(28672, 0));
    }
    // F_NORESET on an existing image keeps its content.
    std::string content(28672, 0);
    content.replace(0, 5, "hello");
    write_image(content);
    {
        FloppyIO guest(image_, F_GUEST | F_NOCREATE | F_NORESET);
        ASSERT_TRUE(guest.ready());
        EXPECT_EQ(image_bytes(), content);
        EXPECT_EQ(guest.receive(), "hello");
    }
    // F_NOCREATE without F_NORESET keeps the file but zero-fills it.
    write_image(content);
    {
        FloppyIO host(image_, F_NOCREATE);
        EXPECT_EQ(image_bytes(), std::string(28672, 0));
    }
}

TEST_F(FloppyIOTest, CreationFailureIsRecorded) {
    const std::string bad = dir_ + "/missing_dir/vm_floppy.img";
    FloppyIO plain(bad);
    EXPECT_FALSE(plain.ready());
    EXPECT_EQ(plain.last_error, -3);
    EXPECT_EQ(plain.error_text, "Error while creating floppy I/O file!");
    EXPECT_EQ(plain.send("x"), -4);
    EXPECT_EQ(plain.error_text, "Stream is not ready! (Error while creating floppy I/O file!)");

    FloppyIO nocreate(bad, F_NOCREATE);
    EXPECT_EQ(nocreate.last_error, -3);
    EXPECT_EQ(nocreate.error_text,
              "Error while creating floppy I/O file, because it wasn't found even though F_NOCREATE was "
              "specified!");
}

TEST_F(FloppyIOTest, ThrowModeThrowsFloppyIOExceptionAndKeepsLastRecord) {
    const std::string bad = dir_ + "/missing_dir/vm_floppy.img";
    try {
        FloppyIO channel(bad, F_THROW);
        FAIL() << "expected a FloppyIOException";
    } catch (const FloppyIOException& e) {
        EXPECT_EQ(e.code, -3);
        EXPECT_EQ(e.message, "Error while creating floppy I/O file!");
        EXPECT_STREQ(e.what(), "Error while creating floppy I/O file!. Error code = -3");
    }
    EXPECT_EQ(last_floppy_exception().code, -3);
    EXPECT_EQ(last_floppy_exception().message, "Error while creating floppy I/O file!");

    FloppyIO host(image_, F_THROW | F_SYNC);
    ASSERT_TRUE(host.ready());
    host.sync_timeout_s = 1;
    try {
        host.send("nobody takes this");
        FAIL() << "expected a timeout";
    } catch (const FloppyIOException& e) {
        EXPECT_EQ(e.code, -2);
        EXPECT_STREQ(e.what(), "Timed-out while waiting for sync!. Error code = -2");
    }
    EXPECT_EQ(last_floppy_exception().code, -2);
}

TEST_F(FloppyIOTest, SyncSendWaitsForGuestToTakeMessage) {
    FloppyIO host(image_, F_SYNC);
    FloppyIO guest(image_, F_GUEST | F_NOCREATE | F_NORESET | F_SYNC);
    std::string guest_got;
    int guest_rc = 0;
    std::thread guest_side([&] { guest_rc = guest.receive(guest_got); });  // waits for the flag
    int rc = host.send("init data");
    guest_side.join();
    EXPECT_EQ(rc, 9) << host.error_text;
    EXPECT_EQ(guest_rc, 9) << guest.error_text;
    EXPECT_EQ(guest_got, "init data");
    EXPECT_EQ(image_bytes()[28670], 0);
}

TEST_F(FloppyIOTest, SyncTimeoutThenNestedNotReady) {
    FloppyIO host(image_, F_SYNC);
    ASSERT_EQ(host.sync_timeout_s, 5);
    host.sync_timeout_s = 1;  // the 5-second default is kept by the product; 1 keeps this test short
    EXPECT_EQ(host.send("unanswered"), -2);
    EXPECT_EQ(host.last_error, -2);
    EXPECT_EQ(host.error_text, "Timed-out while waiting for sync!");
    EXPECT_FALSE(host.ready());
    EXPECT_EQ(image_bytes()[28670], 1) << "message stays offered";

    EXPECT_EQ(host.send("again"), -4);
    EXPECT_EQ(host.error_text, "Stream is not ready! (Timed-out while waiting for sync!)");

    host.clear_error();
    EXPECT_TRUE(host.ready());
    EXPECT_EQ(host.error_text, "");

    std::string got = "unchanged";
    EXPECT_EQ(host.receive(got), -2) << "sync receive with no guest message";
    EXPECT_EQ(got, "unchanged");
}

TEST_F(FloppyIOTest, UnsyncedReceiveWithoutMessageIsEmpty) {
    FloppyIO host(image_);
    std::string got = "x";
    EXPECT_EQ(host.receive(got), 0);
    EXPECT_EQ(got, "");
}

}  // namespace
