#include "qemu/share_quiesce.h"

#include <gtest/gtest.h>

namespace {

qemu::QMP_REPLY answer(const char* json) {
    qemu::QMP_REPLY reply;
    reply.ok = true;
    reply.value = nlohmann::json::parse(json);
    return reply;
}

qemu::QMP_REPLY error(const char* error_class) {
    qemu::QMP_REPLY reply;
    reply.error_class = error_class;
    return reply;
}

TEST(ShareQuiesce, OnlyAnEmptyQueueOrAQemuThatCannotTellLetsASaveGo) {
    const struct {
        qemu::QMP_REPLY reply;
        qemu::SHARE_QUEUE state;
    } cases[] = {
        {answer(R"({"name": "virtio-9p", "inuse": 0, "used-idx": 42})"), qemu::SHARE_QUEUE::IDLE},
        {answer(R"({"name": "virtio-9p", "inuse": 1})"), qemu::SHARE_QUEUE::BUSY},
        {answer(R"({"name": "virtio-9p"})"), qemu::SHARE_QUEUE::BUSY},
        {answer(R"({"inuse": "0"})"), qemu::SHARE_QUEUE::BUSY},
        {answer("[]"), qemu::SHARE_QUEUE::BUSY},
        {error("CommandNotFound"), qemu::SHARE_QUEUE::UNKNOWN},
        // A device path QEMU does not know is no proof of quiet.
        {error("GenericError"), qemu::SHARE_QUEUE::BUSY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.ok ? c.reply.value.dump() : c.reply.error_class);
        EXPECT_EQ(qemu::share_queue_state(c.reply), c.state);
    }
}

TEST(ShareQuiesce, TheAnsweredCountIsRead) {
    long long used = 0;
    EXPECT_EQ(qemu::share_queue_state(answer(R"({"inuse": 0, "used-idx": 4711})"), &used),
              qemu::SHARE_QUEUE::IDLE);
    EXPECT_EQ(used, 4711);
    qemu::share_queue_state(answer(R"({"inuse": 0})"), &used);
    EXPECT_EQ(used, -1);
    qemu::share_queue_state(error("CommandNotFound"), &used);
    EXPECT_EQ(used, -1);
}

TEST(ShareQuiesce, TheQueryNamesTheDevicesRequestQueue) {
    nlohmann::json command = nlohmann::json::parse(qemu::share_queue_command("share0"));
    EXPECT_EQ(command["execute"], "x-query-virtio-queue-status");
    EXPECT_EQ(command["arguments"]["path"], "/machine/peripheral/share0/virtio-backend");
    EXPECT_EQ(command["arguments"]["queue"], 0);
}

}  // namespace
