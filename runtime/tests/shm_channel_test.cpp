// The slot protocol and the segment layout, on a plain buffer.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "runtime/client_shm.h"
#include "runtime/tests/runtime_test_support.h"

using runtime_test::client_receive;

TEST(ClientShm, LayoutIsEightSlotsOf1024BytesInFixedOrder) {
    EXPECT_EQ(1024u, sizeof(SHM_CHANNEL));
    EXPECT_EQ(0u, offsetof(SHM_CHANNEL, full));
    EXPECT_EQ(1u, offsetof(SHM_CHANNEL, text));
    EXPECT_EQ(8192u, sizeof(CLIENT_SHM));
    EXPECT_EQ(0u, offsetof(CLIENT_SHM, client_requests));
    EXPECT_EQ(3072u, offsetof(CLIENT_SHM, address_notices));
    EXPECT_EQ(4096u, offsetof(CLIENT_SHM, heartbeat));
    EXPECT_EQ(5120u, offsetof(CLIENT_SHM, status_reports));
    EXPECT_EQ(6144u, offsetof(CLIENT_SHM, trickle_up));
    EXPECT_EQ(7168u, offsetof(CLIENT_SHM, trickle_down));
}

TEST(ClientShm, SendPlacesTextThenFlagAndGetEmptiesTheSlot) {
    CLIENT_SHM shm{};
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&shm);
    ASSERT_TRUE(send_msg(shm.status_reports, "<x/>"));
    EXPECT_EQ(1, bytes[5120]);
    EXPECT_EQ("<x/>", std::string(reinterpret_cast<char*>(bytes + 5121)));
    EXPECT_EQ("<x/>", client_receive(shm.status_reports));
    EXPECT_EQ(0, bytes[5120]);
    EXPECT_EQ("EMPTY", client_receive(shm.status_reports));
}

TEST(ClientShm, FullSlotIsNeverOverwritten) {
    CLIENT_SHM shm{};
    ASSERT_TRUE(send_msg(shm.trickle_up, "first"));
    EXPECT_FALSE(send_msg(shm.trickle_up, "second"));
    EXPECT_EQ("first", client_receive(shm.trickle_up));
    EXPECT_TRUE(send_msg(shm.trickle_up, "third"));
    EXPECT_EQ("third", client_receive(shm.trickle_up));
}

TEST(ClientShm, LongMessageArrivesAsItsFirst1022Characters) {
    CLIENT_SHM shm{};
    std::string long_text(1500, 'a');
    for (size_t i = 0; i < long_text.size(); ++i) long_text[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(send_msg(shm.heartbeat, long_text.c_str()));
    EXPECT_EQ(0, shm.heartbeat.text[1022]);
    EXPECT_EQ(long_text.substr(0, 1022), client_receive(shm.heartbeat));
    // The neighbouring slot's flag byte is untouched by the cut message.
    EXPECT_EQ(0, shm.status_reports.full.load());
}

TEST(ClientShm, GetOnEmptySlotLeavesCallerBufferAlone) {
    CLIENT_SHM shm{};
    char buf[SHM_CHANNEL_SIZE] = "untouched";
    EXPECT_FALSE(get_msg(shm.client_requests, buf));
    EXPECT_STREQ("untouched", buf);
}
