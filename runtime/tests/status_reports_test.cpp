// Status messages from the application and from the timer, the checkpoint clock, and the
// address announcements, as bytes in the client's slots.

#include "platform/errors.h"
#include "runtime/tests/timer_fixture.h"

using runtime_test::client_receive;
using runtime_test::client_send;

using StatusReports = TIMER_FIXTURE;

TEST_F(StatusReports, ApplicationStatusTexts) {
    const struct {
        double cpu, checkpoint, fraction;
        int other_pid;
        double sent, received;
        const char* text;
    } cases[] = {
        {12.5, 10, 0.25, 0, 0, 0,
         "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
         "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
         "<fraction_done>2.500000e-01</fraction_done>\n"},
        {1, 0, 1.5, 4711, 1, 2048.5,
         "<current_cpu_time>1.000000e+00</current_cpu_time>\n"
         "<checkpoint_cpu_time>0.000000e+00</checkpoint_cpu_time>\n"
         "<fraction_done>1.500000e+00</fraction_done>\n"
         "<other_pid>4711</other_pid>\n"
         "<bytes_sent>1.000000</bytes_sent>\n"
         "<bytes_received>2048.500000</bytes_received>\n"},
        {0, 0, 0, 0, 0, 7,
         "<current_cpu_time>0.000000e+00</current_cpu_time>\n"
         "<checkpoint_cpu_time>0.000000e+00</checkpoint_cpu_time>\n"
         "<fraction_done>0.000000e+00</fraction_done>\n"
         "<bytes_received>7.000000</bytes_received>\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(0, zarvo_send_status_ex(c.cpu, c.checkpoint, c.fraction, c.other_pid, c.sent, c.received));
        EXPECT_EQ(c.text, client_receive(shm.status_reports));
    }
    EXPECT_EQ(0, zarvo_send_status(12.5, 10, 0.25));
    EXPECT_EQ(cases[0].text, client_receive(shm.status_reports));
}

TEST_F(StatusReports, FullSlotRefusesTheApplicationsStatus) {
    ASSERT_EQ(0, zarvo_send_status(1, 1, 0.5));
    EXPECT_EQ(E_WRITE, zarvo_send_status(2, 2, 0.6));
    EXPECT_TRUE(runtime_test::contains(client_receive(shm.status_reports), "5.000000e-01"));
}

TEST_F(StatusReports, StandaloneSendsNothingAndSucceeds) {
    runtime_state.standalone = true;
    EXPECT_EQ(0, zarvo_send_status(1, 1, 0.5));
    EXPECT_EQ("EMPTY", client_receive(shm.status_reports));
    zarvo_set_web_graphics_address("http://localhost:1234");
    EXPECT_FALSE(runtime_state.web_graphics_url.pending.load());
}

TEST_F(StatusReports, TimerReportsOnlyWhenAskedTo) {
    seconds(5);
    EXPECT_EQ("EMPTY", client_receive(shm.status_reports));
}

TEST_F(StatusReports, TimerStatusScalesTheFractionIntoTheTasksShare) {
    runtime_state.options.report_status = 1;
    runtime_state.initial_cpu_time = 12.5;
    runtime_state.checkpoint_cpu_time = 10;
    runtime_state.fraction_done_start = 0.5;
    runtime_state.fraction_done_end = 1.0;
    seconds(1);
    EXPECT_EQ(
        "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
        "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n",
        client_receive(shm.status_reports))
        << "no fraction element before a fraction is set";
    zarvo_set_fraction_done(0.5);
    zarvo_want_network();
    zarvo_set_byte_counts(1, 0);
    seconds(1);
    EXPECT_EQ(
        "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
        "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
        "<want_network>1</want_network>\n"
        "<fraction_done>7.500000e-01</fraction_done>\n"
        "<bytes_sent>1.000000</bytes_sent>\n",
        client_receive(shm.status_reports));
    double cpu = 0;
    zarvo_get_cpu_time(cpu);
    EXPECT_EQ(12.5, cpu);
}

TEST_F(StatusReports, TimerSkipsAFullSlotAndASuspendedTask) {
    runtime_state.options.report_status = 1;
    client_send(shm.status_reports, "not yet taken");
    seconds(1);
    EXPECT_EQ("not yet taken", client_receive(shm.status_reports));
    request("<suspend/>");
    seconds(2);
    EXPECT_EQ("EMPTY", client_receive(shm.status_reports));
}

TEST_F(StatusReports, FinishingSendsOneLastStatusThenTheTimerGoesQuiet) {
    runtime_state.options.report_status = 1;
    runtime_state.finishing = true;
    zarvo_set_fraction_done(1);
    ticks(1);
    EXPECT_TRUE(runtime_test::contains(client_receive(shm.status_reports),
                                       "<fraction_done>1.000000e+00</fraction_done>\n"));
    EXPECT_TRUE(runtime_state.timer_quiet);
    client_send(shm.client_requests, "<quit/>");
    seconds(2);
    EXPECT_EQ(0, runtime_state.timer_ticks);
    EXPECT_EQ("EMPTY", client_receive(shm.status_reports));
    EXPECT_TRUE(runtime_test::slot_full(shm.client_requests));
}

TEST_F(StatusReports, CheckpointFallsDueAfterTheInterval) {
    const struct {
        double period;
        int minimum;
        int due_after;
    } cases[] = {{0, 0, 300}, {60.9, 0, 60}, {60, 120, 120}};
    for (const auto& c : cases) {
        SetUp();
        runtime_init_data().checkpoint_period = c.period;
        runtime_state.min_checkpoint_interval = c.minimum;
        runtime_state.checkpoint_countdown = checkpoint_interval();
        seconds(c.due_after - 1);
        EXPECT_FALSE(zarvo_checkpoint_due()) << c.due_after;
        seconds(1);
        EXPECT_TRUE(zarvo_checkpoint_due()) << c.due_after;
    }
}

TEST_F(StatusReports, DueCheckpointHoldsACriticalSectionUntilDone) {
    runtime_init_data().wu_cpu_time = 100;
    runtime_state.checkpoint_countdown = 1;
    seconds(1);
    ASSERT_TRUE(zarvo_checkpoint_due());
    EXPECT_EQ(1, runtime_state.critical_depth);
    seconds(5);  // the clock stops while the checkpoint is due
    EXPECT_EQ(0, runtime_state.checkpoint_countdown);
    EXPECT_EQ(0, zarvo_checkpoint_done());
    EXPECT_EQ(0, runtime_state.critical_depth);
    EXPECT_FALSE(zarvo_checkpoint_due());
    EXPECT_EQ(300, runtime_state.checkpoint_countdown);
    EXPECT_EQ(100.0, runtime_state.checkpoint_cpu_time);
    double cpu = 0;
    zarvo_get_cpu_time(cpu);
    EXPECT_EQ(100.0, cpu);
}

TEST_F(StatusReports, LargerMinimumIntervalPostponesTheNextCheckpoint) {
    runtime_state.checkpoint_countdown = 100;
    zarvo_set_min_checkpoint_interval(900);
    seconds(899);
    EXPECT_FALSE(zarvo_checkpoint_due());
    seconds(1);
    EXPECT_TRUE(zarvo_checkpoint_due());
}

TEST_F(StatusReports, AddressesAreAnnouncedOneAtATimeIntoAnEmptySlot) {
    zarvo_set_web_graphics_address("http://localhost:35001");
    zarvo_set_remote_desktop_address("localhost:35002");
    seconds(1);
    seconds(1);  // the URL still waits: the desktop address must not replace it
    EXPECT_EQ("<web_graphics_url>http://localhost:35001</web_graphics_url>",
              client_receive(shm.address_notices));
    seconds(1);
    EXPECT_EQ("<remote_desktop_addr>localhost:35002</remote_desktop_addr>",
              client_receive(shm.address_notices));
    seconds(3);
    EXPECT_EQ("EMPTY", client_receive(shm.address_notices)) << "each address goes out once";
}

TEST_F(StatusReports, NetworkHandshake) {
    EXPECT_EQ(0, zarvo_network_pending());
    zarvo_want_network();
    EXPECT_EQ(1, zarvo_network_pending());
    request("<network_available/>");
    EXPECT_EQ(0, zarvo_network_pending());
    zarvo_network_released();
    EXPECT_EQ(0, runtime_state.want_network);
}
