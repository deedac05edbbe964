// The QMP client against a scripted QEMU: a socket server in a thread that says and answers
// what each test gives it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qemu/qmp_client.h"

namespace {

const char kGreeting[] =
    "{\"QMP\": {\"version\": {\"qemu\": {\"micro\": 0, \"minor\": 2, \"major\": 7}}, \"capabilities\": "
    "[\"oob\"]}}\n";

// One connection's worth of a scripted QEMU.
class FakeQemu {
public:
    // The talk: reads a line with read_line(), writes with say().
    using Script = std::function<void(FakeQemu&)>;

    FakeQemu(const std::string& path, Script script) : path_(path) {
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr;
        std::memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        // A long path is bound from its folder, as QEMU binds "qmp.sock" in its working directory.
        std::string dir = path.substr(0, path.rfind('/'));
        std::string name = path.substr(path.rfind('/') + 1);
        char here[4096];
        EXPECT_NE(getcwd(here, sizeof(here)), nullptr);
        EXPECT_EQ(chdir(dir.c_str()), 0);
        std::memcpy(addr.sun_path, name.c_str(), name.size());
        EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(chdir(here), 0);
        EXPECT_EQ(::listen(listen_fd_, 1), 0);
        thread_ = std::thread([this, script] {
            fd_ = ::accept(listen_fd_, nullptr, nullptr);
            if (fd_ < 0) return;
            script(*this);
            ::close(fd_);
        });
    }
    ~FakeQemu() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        thread_.join();
        ::close(listen_fd_);
    }

    std::string read_line() {
        std::string line;
        char c;
        while (::read(fd_, &c, 1) == 1) {
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    int fd() const { return fd_; }
    void say(const std::string& text) {
        ASSERT_EQ(::write(fd_, text.data(), text.size()), ssize_t(text.size()));
    }
    // Reads a command and returns its id's JSON text.
    std::string command_id(std::string* name = nullptr) {
        nlohmann::json request = nlohmann::json::parse(read_line(), nullptr, false);
        if (name) *name = request.is_object() ? request.value("execute", std::string()) : std::string();
        return request.is_object() && request.contains("id") ? request["id"].dump() : "null";
    }
    // The greeting and the capabilities negotiation.
    void handshake() {
        say(kGreeting);
        std::string name;
        std::string id = command_id(&name);
        EXPECT_EQ(name, "qmp_capabilities");
        say("{\"return\": {}, \"id\": " + id + "}\n");
    }

private:
    std::string path_;
    int listen_fd_ = -1;
    int fd_ = -1;
    std::thread thread_;
};

class QmpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/qmp_client_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

TEST_F(QmpClientTest, RepliesAreMatchedByIdAndEventsAreKept) {
    FakeQemu qemu(dir + "/qmp.sock", [](FakeQemu& q) {
        q.handshake();
        std::string id = q.command_id();
        // An event and a late reply to an earlier command come before this command's reply.
        q.say("{\"timestamp\": {\"seconds\": 1, \"microseconds\": 2}, \"event\": \"STOP\"}\n");
        q.say("{\"return\": {\"status\": \"wrong\"}, \"id\": 999}\n");
        q.say("{\"return\": {\"status\": \"paused\", \"running\": false}, \"id\": " + id + "}\n");
        id = q.command_id();
        q.say("{\"error\": {\"class\": \"GenericError\", \"desc\": \"Migration is disabled\"}, \"id\": " +
              id + "}\n");
        id = q.command_id();
        q.say("{\"return\": \"line one\\r\\nline two\\r\\n\", \"id\": " + id + "}\n");
        q.say("{\"event\": \"RESUME\"}\n");
        q.read_line();
    });
    qemu::QMP_CLIENT client;
    ASSERT_TRUE(client.connect(dir + "/qmp.sock", 5));

    qemu::QMP_REPLY reply;
    ASSERT_TRUE(client.execute("query-status", 5, reply));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value.value("status", std::string()), "paused");

    ASSERT_TRUE(client.execute("snapshot-save", {{"tag", "x"}}, 5, reply));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error_class, "GenericError");
    EXPECT_EQ(reply.error_text, "Migration is disabled");

    std::string output;
    ASSERT_TRUE(client.human_monitor("info snapshots", 5, output, reply));
    EXPECT_EQ(output, "line one\r\nline two\r\n");

    std::vector<nlohmann::json> events = client.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value("event", std::string()), "STOP");
    // RESUME came after the last reply: it is read without a command.
    events.clear();
    for (int i = 0; i < 100 && events.empty(); ++i) {
        usleep(20000);
        EXPECT_TRUE(client.read_available());
        events = client.take_events();
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value("event", std::string()), "RESUME");
}

TEST_F(QmpClientTest, EventsAreKeptUntilTaken) {
    FakeQemu qemu(dir + "/qmp.sock", [](FakeQemu& q) {
        q.handshake();
        std::string id = q.command_id();
        q.say("{\"event\": \"SHUTDOWN\", \"data\": {\"guest\": true}}\n{\"return\": {}, \"id\": " + id +
              "}\n");
        q.read_line();
    });
    qemu::QMP_CLIENT client;
    ASSERT_TRUE(client.connect(dir + "/qmp.sock", 5));
    qemu::QMP_REPLY reply;
    ASSERT_TRUE(client.execute("cont", 5, reply));
    std::vector<nlohmann::json> events = client.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["data"]["guest"], true);
    EXPECT_TRUE(client.take_events().empty());
}

TEST_F(QmpClientTest, NoReplyInTimeClosesTheConnection) {
    FakeQemu qemu(dir + "/qmp.sock", [](FakeQemu& q) {
        q.handshake();
        q.read_line();  // never answered
        q.read_line();  // until the client goes
    });
    qemu::QMP_CLIENT client;
    ASSERT_TRUE(client.connect(dir + "/qmp.sock", 5));
    qemu::QMP_REPLY reply;
    double start = qemu::qmp_clock();
    EXPECT_FALSE(client.execute("query-status", 0.3, reply));
    EXPECT_LT(qemu::qmp_clock() - start, 3.0);
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(client.execute("query-status", 0.3, reply));
}

// A QEMU that talks without end (events, replies to other commands) holds neither a read of what
// has come nor a command past its time.
TEST_F(QmpClientTest, AQemuThatTalksWithoutEndHoldsNoCall) {
    FakeQemu qemu(dir + "/qmp.sock", [](FakeQemu& q) {
        q.handshake();
        std::string flood;
        for (int i = 0; i < 200; ++i) flood += "{\"event\": \"RTC_CHANGE\"}\n{\"return\": {}, \"id\": 0}\n";
        while (::send(q.fd(), flood.data(), flood.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    qemu::QMP_CLIENT client;
    ASSERT_TRUE(client.connect(dir + "/qmp.sock", 5));
    std::vector<nlohmann::json> events;
    for (int i = 0; i < 100 && events.empty(); ++i) {
        usleep(20000);
        EXPECT_TRUE(client.read_available());
        events = client.take_events();
    }
    EXPECT_FALSE(events.empty());
    qemu::QMP_REPLY reply;
    EXPECT_FALSE(client.execute("query-status", 0.3, reply));
    EXPECT_FALSE(client.connected());
}

// Events not taken are kept up to the last 1000.
TEST_F(QmpClientTest, TheLastThousandEventsAreKept) {
    FakeQemu qemu(dir + "/qmp.sock", [](FakeQemu& q) {
        q.handshake();
        std::string id = q.command_id();
        std::string events;
        for (int i = 0; i < 1500; ++i)
            events += "{\"event\": \"RTC_CHANGE\", \"data\": {\"offset\": " + std::to_string(i) + "}}\n";
        q.say(events + "{\"return\": {}, \"id\": " + id + "}\n");
        q.read_line();
    });
    qemu::QMP_CLIENT client;
    ASSERT_TRUE(client.connect(dir + "/qmp.sock", 5));
    qemu::QMP_REPLY reply;
    ASSERT_TRUE(client.execute("query-status", 5, reply));
    std::vector<nlohmann::json> events = client.take_events();
    ASSERT_EQ(events.size(), 1000u);
    EXPECT_EQ(events.front()["data"]["offset"], 500);
    EXPECT_EQ(events.back()["data"]["offset"], 1499);
}

// A line nested far deeper than any of QEMU's messages is not taken (its copies would recurse as
// deep); brackets within a string do not count.
TEST_F(QmpClientTest, ALineNestedDeeperThanQemusIsNotTaken) {
    FakeQemu qemu(dir + "/qmp.sock", [](FakeQemu& q) {
        q.handshake();
        std::string id = q.command_id();
        q.say("{\"return\": " + std::string(100, '[') + std::string(100, ']') + ", \"id\": " + id + "}\n");
        q.say("{\"return\": {\"desc\": \"" + std::string(100, '{') + "\\\"[\"}, \"id\": " + id + "}\n");
        q.read_line();
    });
    qemu::QMP_CLIENT client;
    ASSERT_TRUE(client.connect(dir + "/qmp.sock", 5));
    qemu::QMP_REPLY reply;
    ASSERT_TRUE(client.execute("query-status", 5, reply));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(qemu::qmp_text(reply.value, "desc"), std::string(100, '{') + "\"[");
}

TEST_F(QmpClientTest, ConnectFailsForWhatIsNotQemu) {
    qemu::QMP_CLIENT client;
    EXPECT_FALSE(client.connect(dir + "/none.sock", 1));
    {
        FakeQemu other(dir + "/qmp.sock", [](FakeQemu& q) {
            q.say("hello\n{\"greeting\": 1}\n");
            q.read_line();
        });
        EXPECT_FALSE(client.connect(dir + "/qmp.sock", 1));
        EXPECT_FALSE(client.connected());
    }
    ::unlink((dir + "/qmp.sock").c_str());
    {
        // QEMU that hangs up during the negotiation.
        FakeQemu closing(dir + "/qmp.sock", [](FakeQemu& q) { q.say(kGreeting); });
        EXPECT_FALSE(client.connect(dir + "/qmp.sock", 2));
    }
}

TEST_F(QmpClientTest, ReachesASocketWhosePathIsLongerThanAnAddressHolds) {
    std::string deep = dir;
    while (deep.size() < 150) {
        deep += "/a_long_folder_name";
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    FakeQemu qemu(deep + "/qmp.sock", [](FakeQemu& q) {
        q.handshake();
        std::string id = q.command_id();
        q.say("{\"return\": {\"status\": \"running\"}, \"id\": " + id + "}\n");
    });
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
    qemu::QMP_REPLY reply;
    ASSERT_TRUE(qemu::qmp_execute_once(deep + "/qmp.sock", "{\"execute\": \"query-status\"}", 5, reply));
    EXPECT_TRUE(reply.ok);
    EXPECT_NE(reply.line.find("\"running\""), std::string::npos);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
    EXPECT_STREQ(before, after);
}

}  // namespace
