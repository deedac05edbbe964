// graphics_status.xml written and read back.

#include "platform/errors.h"
#include "runtime/tests/timer_fixture.h"

using runtime_test::INSIDE_SLOT;
using runtime_test::SCRATCH_SLOT;

class GraphicsStatus : public TIMER_FIXTURE {
protected:
    SCRATCH_SLOT slot;
    INSIDE_SLOT inside{slot};
};

TEST_F(GraphicsStatus, WrittenLayoutShowsTheClientsRequests) {
    request("<suspend/>");
    ASSERT_EQ(0, zarvo_write_graphics_status(12.5, 30, 0.25));
    std::string text = slot.read("graphics_status.xml");
    size_t start = text.find("<updated_time>") + strlen("<updated_time>");
    size_t end = text.find("</updated_time>");
    ASSERT_LT(start, end);
    double updated = atof(text.substr(start, end - start).c_str());
    EXPECT_GT(updated, 1.5e9);
    text.replace(start, end - start, "T");
    EXPECT_EQ(
        "<graphics_status>\n"
        "    <updated_time>T</updated_time>\n"
        "    <cpu_time>12.500000</cpu_time>\n"
        "    <elapsed_time>30.000000</elapsed_time>\n"
        "    <fraction_done>0.250000</fraction_done>\n"
        "    <zarvo_status>\n"
        "        <no_heartbeat>0</no_heartbeat>\n"
        "        <suspended>1</suspended>\n"
        "        <quit_request>0</quit_request>\n"
        "        <abort_request>0</abort_request>\n"
        "        <network_suspended>0</network_suspended>\n"
        "    </zarvo_status>\n"
        "</graphics_status>\n",
        text);
}

TEST_F(GraphicsStatus, ReadBackGivesTheNumbersAndFlags) {
    request("<abort/>");
    runtime_test::client_send(shm.heartbeat, "<suspend_network>1</suspend_network>");
    ticks(1);
    ASSERT_EQ(0, zarvo_write_graphics_status(1.5, 2.5, 0.75));
    double updated = 0, cpu = 0, elapsed = 0, fraction = 0;
    CLIENT_STATUS status;
    status.suspended = 1;  // must be cleared by the read
    ASSERT_EQ(0, zarvo_read_graphics_status(updated, cpu, elapsed, fraction, status));
    EXPECT_GT(updated, 1.5e9);
    EXPECT_EQ(1.5, cpu);
    EXPECT_EQ(2.5, elapsed);
    EXPECT_EQ(0.75, fraction);
    EXPECT_EQ(1, status.abort_request);
    EXPECT_EQ(1, status.network_suspended);
    EXPECT_EQ(0, status.suspended);
}

TEST_F(GraphicsStatus, MissingOrIncompleteFilesAreRefused) {
    double u, c, e, f;
    CLIENT_STATUS status;
    EXPECT_EQ(E_FOPEN, zarvo_read_graphics_status(u, c, e, f, status));
    const char* broken[] = {
        "<graphics_status>\n    <cpu_time>1.0</cpu_time>\n",
        "<other>\n</other>\n",
        "",
    };
    for (const char* text : broken) {
        slot.write("graphics_status.xml", text);
        EXPECT_EQ(E_XML_SYNTAX, zarvo_read_graphics_status(u, c, e, f, status)) << text;
    }
}
