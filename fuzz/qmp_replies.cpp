// What QEMU's control socket says, in any bytes: the greeting, replies, errors and events, cut
// anywhere. The QMP client takes them as the QEMU controller does (connect, commands, events read
// between passes) and must neither crash nor wait past its time limits nor keep without bound; a
// reply is only ever a whole line QEMU sent, taken as the answer to the command it names.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "qemu/qmp_client.h"
#include "qemu/share_quiesce.h"

namespace {

// Seconds each call may wait. The peer says all it will at once and then hangs up, so no call
// waits for long: one that waits for more outlasts the fuzzer's time limit for an input (10 s).
const double kTimeout = 30;

// How deep a value nests (a number: 0, [] or {}: 1), without recursion.
int depth_of(const nlohmann::json& value) {
    int deepest = 0;
    std::vector<std::pair<const nlohmann::json*, int>> open = {{&value, 0}};
    while (!open.empty()) {
        const nlohmann::json* v = open.back().first;
        int depth = open.back().second;
        open.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const nlohmann::json& member : *v) open.push_back({&member, depth + 1});
    }
    return deepest;
}

// What the client keeps nests no deeper than QEMU's own messages (64 levels), so that copying it
// cannot run out of stack.
const int kMostDepth = 64;

void check_reply(const std::string& input, const qemu::QMP_REPLY& reply, long long id) {
    FUZZ_CHECK(!reply.line.empty());
    FUZZ_CHECK(reply.line.find('\n') == std::string::npos);
    FUZZ_CHECK(input.find(reply.line) != std::string::npos);
    nlohmann::json message = nlohmann::json::parse(reply.line, nullptr, false);
    FUZZ_CHECK(message.is_object() && !message.contains("event"));
    FUZZ_CHECK(depth_of(message) <= kMostDepth);
    FUZZ_CHECK(message.contains("id") && message["id"].is_number_integer() && message["id"] == id);
    if (reply.ok)
        FUZZ_CHECK(reply.error_class.empty() && reply.error_text.empty() && message.contains("return"));
    long long used = 0;
    qemu::SHARE_QUEUE state = qemu::share_queue_state(reply, &used);
    if (!reply.ok) FUZZ_CHECK(state != qemu::SHARE_QUEUE::IDLE && used == -1);
    (void)qemu::qmp_text(reply.value, "status");
    (void)qemu::qmp_integer(reply.value, "inuse", -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fuzz_property_failed("socketpair");
    // QEMU's side says the input and then no more (what the client sends it is left unread); it
    // stops early when the client has hung up.
    std::thread qemu_side([&] {
        for (size_t done = 0; done < size;) {
            ssize_t n = ::send(fds[1], data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::shutdown(fds[1], SHUT_WR);
    });

    qemu::QMP_CLIENT client;
    if (client.attach(fds[0], kTimeout)) {
        qemu::QMP_REPLY reply;
        std::string output;
        // The controller's first commands: ids 2, 3, ... after the negotiation's 1.
        if (client.execute("query-status", kTimeout, reply)) check_reply(input, reply, 2);
        if (client.human_monitor("info snapshots", kTimeout, output, reply)) {
            check_reply(input, reply, 3);
            if (!reply.ok) FUZZ_CHECK(output.empty());
        }
        if (client.execute(qemu::SHARE_QUEUE_QUERY, qemu::share_queue_arguments("share0"), kTimeout, reply))
            check_reply(input, reply, 4);
        client.read_available();
        std::vector<nlohmann::json> events = client.take_events();
        FUZZ_CHECK(events.size() <= 1000);
        for (const nlohmann::json& event : events) {
            FUZZ_CHECK(event.is_object() && event.contains("event"));
            FUZZ_CHECK(depth_of(event) <= kMostDepth);
            (void)qemu::qmp_text(event, "event");
        }
        FUZZ_CHECK(client.take_events().empty());
    } else {
        FUZZ_CHECK(!client.connected());
    }
    client.disconnect();
    qemu_side.join();
    ::close(fds[1]);
    return 0;
}
