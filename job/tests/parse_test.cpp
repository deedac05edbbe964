// Reading "vbox_job.xml" into VBOX_JOB: values, lists, port forwards,
// reports of unexpected items and the errors of an unusable file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "job/vbox_job.h"
#include "job/tests/job_test_support.h"

namespace {

using Lines = std::vector<std::string>;

class JobParseTest : public JobSlotTest {
protected:
    int parse(const std::string& content) {
        write_file("vbox_job.xml", content);
        return job.parse();
    }
    VBOX_JOB job;
};

TEST_F(JobParseTest, EmptyJobKeepsTheDefaults) {
    EXPECT_EQ(parse("<vbox_job>\n</vbox_job>\n"), 0);
    EXPECT_EQ(job.minimum_checkpoint_interval, 600.0);
    EXPECT_EQ(job.vm_disk_controller_type, "ide");
    EXPECT_EQ(job.vm_disk_controller_model, "PIIX4");
    EXPECT_EQ(job.os_name, "");
    EXPECT_EQ(job.memory_size_mb, 0.0);
    EXPECT_EQ(job.job_duration, 0.0);
    const bool flags[] = {
        job.enable_lumo_dataformat,  job.enable_isocontextualization, job.enable_cache_disk,
        job.enable_network,          job.network_bridged_mode,        job.enable_shared_directory,
        job.enable_floppyio,         job.enable_remotedesktop,        job.enable_tesk,
        job.enable_graphics_support, job.enable_vm_savestate_usage,   job.disable_automatic_checkpoints};
    for (bool flag : flags) EXPECT_FALSE(flag);
    EXPECT_EQ(job.pf_guest_port, 0);
    EXPECT_EQ(job.pf_host_port, 0);
    EXPECT_TRUE(job.port_forwards.empty());
    EXPECT_TRUE(job.copy_to_shared.empty());
    EXPECT_TRUE(job.trickle_trigger_files.empty());
    EXPECT_TRUE(job.intermediate_upload_files.empty());
    EXPECT_EQ(job.completion_trigger_file, "");
    EXPECT_EQ(job.temporary_exit_trigger_file, "");
    EXPECT_EQ(log_text(), "");
}

TEST_F(JobParseTest, ReadsEveryField) {
    const char* content =
        "<?xml version=\"1.0\"?>\n"
        "<!-- written by the project -->\n"
        "<vbox_job>\n"
        "  <os_name>Linux26_64</os_name>\n"
        "  <vm_disk_controller_type>sata</vm_disk_controller_type>\n"
        "  <vm_disk_controller_model><![CDATA[IntelAhci]]></vm_disk_controller_model>\n"
        "  <memory_size_mb>2048</memory_size_mb>\n"
        "  <job_duration>86400.5</job_duration>\n"
        "  <minimum_checkpoint_interval>1200</minimum_checkpoint_interval>\n"
        "  <fraction_done_filename>progress &amp; more.txt</fraction_done_filename>\n"
        "  <enable_lumo_dataformat/>\n"
        "  <enable_network>1</enable_network>\n"
        "  <network_bridged_mode>0</network_bridged_mode>\n"
        "  <enable_shared_directory />\n"
        "  <enable_floppyio/>\n"
        "  <enable_cache_disk>2</enable_cache_disk>\n"
        "  <enable_isocontextualization/>\n"
        "  <enable_remotedesktop/>\n"
        "  <enable_tesk/>\n"
        "  <enable_graphics_support/>\n"
        "  <enable_vm_savestate_usage/>\n"
        "  <disable_automatic_checkpoints/>\n"
        "  <pf_guest_port>0x50</pf_guest_port>\n"
        "  <pf_host_port>8080</pf_host_port>\n"
        "  <copy_to_shared>input.dat</copy_to_shared>\n"
        "  <trickle_trigger_file>trickle.xml</trickle_trigger_file>\n"
        "  <completion_trigger_file>done</completion_trigger_file>\n"
        "  <temporary_exit_trigger_file>later</temporary_exit_trigger_file>\n"
        "  <intermediate_upload_file>partial.tgz</intermediate_upload_file>\n"
        "</vbox_job>\n";
    ASSERT_EQ(parse(content), 0);
    EXPECT_EQ(job.os_name, "Linux26_64");
    EXPECT_EQ(job.vm_disk_controller_type, "sata");
    EXPECT_EQ(job.vm_disk_controller_model, "IntelAhci");
    EXPECT_EQ(job.memory_size_mb, 2048.0);
    EXPECT_EQ(job.job_duration, 86400.5);
    EXPECT_EQ(job.minimum_checkpoint_interval, 1200.0);
    EXPECT_EQ(job.fraction_done_filename, "progress & more.txt");
    EXPECT_TRUE(job.enable_lumo_dataformat);
    EXPECT_TRUE(job.enable_network);
    EXPECT_FALSE(job.network_bridged_mode);
    EXPECT_TRUE(job.enable_shared_directory);
    EXPECT_TRUE(job.enable_floppyio);
    EXPECT_TRUE(job.enable_cache_disk);
    EXPECT_TRUE(job.enable_isocontextualization);
    EXPECT_TRUE(job.enable_remotedesktop);
    EXPECT_TRUE(job.enable_tesk);
    EXPECT_TRUE(job.enable_graphics_support);
    EXPECT_TRUE(job.enable_vm_savestate_usage);
    EXPECT_TRUE(job.disable_automatic_checkpoints);
    EXPECT_EQ(job.pf_guest_port, 80);
    EXPECT_EQ(job.pf_host_port, 8080);
    EXPECT_EQ(job.copy_to_shared, Lines{"input.dat"});
    EXPECT_EQ(job.trickle_trigger_files, Lines{"trickle.xml"});
    EXPECT_EQ(job.completion_trigger_file, "done");
    EXPECT_EQ(job.temporary_exit_trigger_file, "later");
    ASSERT_EQ(job.intermediate_upload_files.size(), 1u);
    EXPECT_EQ(job.intermediate_upload_files[0].file, "partial.tgz");
    EXPECT_FALSE(job.intermediate_upload_files[0].requested);
    EXPECT_FALSE(job.intermediate_upload_files[0].finished);
    EXPECT_EQ(log_text(), "");
}

TEST_F(JobParseTest, ListsKeepEveryEntryInOrderAndParseAddsToWhatIsThere) {
    job.copy_to_shared.push_back("earlier");
    job.os_name = "kept";
    ASSERT_EQ(
        parse("<vbox_job><copy_to_shared>a</copy_to_shared><copy_to_shared>a</copy_to_shared>"
              "<trickle_trigger_file>t1</trickle_trigger_file><trickle_trigger_file>t2</trickle_trigger_file>"
              "<intermediate_upload_file>u1</intermediate_upload_file>"
              "<intermediate_upload_file>u1</intermediate_upload_file>"
              "<completion_trigger_file>first</completion_trigger_file>"
              "<completion_trigger_file>second</completion_trigger_file></vbox_job>"),
        0);
    EXPECT_EQ(job.copy_to_shared, (Lines{"earlier", "a", "a"}));
    EXPECT_EQ(job.trickle_trigger_files, (Lines{"t1", "t2"}));
    ASSERT_EQ(job.intermediate_upload_files.size(), 2u);
    EXPECT_EQ(job.intermediate_upload_files[1].file, "u1");
    EXPECT_EQ(job.completion_trigger_file, "second");
    EXPECT_EQ(job.os_name, "kept");
}

TEST_F(JobParseTest, ClearRestoresDefaultsButKeepsTheFileLists) {
    ASSERT_EQ(parse("<vbox_job><os_name>x</os_name><enable_network/><minimum_checkpoint_interval>5"
                    "</minimum_checkpoint_interval><copy_to_shared>c</copy_to_shared>"
                    "<trickle_trigger_file>t</trickle_trigger_file><intermediate_upload_file>u"
                    "</intermediate_upload_file><port_forward><host_port>1</host_port><guest_port>2"
                    "</guest_port></port_forward></vbox_job>"),
              0);
    job.clear();
    EXPECT_EQ(job.os_name, "");
    EXPECT_FALSE(job.enable_network);
    EXPECT_EQ(job.minimum_checkpoint_interval, 600.0);
    EXPECT_TRUE(job.port_forwards.empty());
    EXPECT_TRUE(job.intermediate_upload_files.empty());
    EXPECT_EQ(job.copy_to_shared, Lines{"c"});
    EXPECT_EQ(job.trickle_trigger_files, Lines{"t"});
}

TEST_F(JobParseTest, PortForwardRangesBecomeSingleRules) {
    ASSERT_EQ(parse("<vbox_job>\n"
                    "<port_forward><host_port>800</host_port><guest_port>80</guest_port>"
                    "<nports>3</nports><is_remote/></port_forward>\n"
                    "<port_forward>\n<host_port>2222</host_port>\n<guest_port>22</guest_port>\n"
                    "<is_remote>0</is_remote>\n</port_forward>\n"
                    "</vbox_job>"),
              0);
    ASSERT_EQ(job.port_forwards.size(), 4u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(job.port_forwards[i].host_port, 800 + i);
        EXPECT_EQ(job.port_forwards[i].guest_port, 80 + i);
        EXPECT_TRUE(job.port_forwards[i].is_remote);
        EXPECT_EQ(job.port_forwards[i].nports, 0);
    }
    EXPECT_EQ(job.port_forwards[3].host_port, 2222);
    EXPECT_EQ(job.port_forwards[3].guest_port, 22);
    EXPECT_FALSE(job.port_forwards[3].is_remote);
    EXPECT_EQ(log_text(), "");  // well-formed rules report nothing
}

TEST_F(JobParseTest, RulesWithoutAPortAreReportedAndStillAdded) {
    ASSERT_EQ(parse("<vbox_job><port_forward><guest_port>80</guest_port></port_forward>"
                    "<port_forward><host_port>81</host_port><color>red</color></port_forward></vbox_job>"),
              0);
    ASSERT_EQ(job.port_forwards.size(), 2u);
    EXPECT_EQ(job.port_forwards[0].host_port, 0);
    EXPECT_EQ(job.port_forwards[0].guest_port, 80);
    EXPECT_EQ(job.port_forwards[1].host_port, 81);
    EXPECT_EQ(log_messages(), (Lines{"VBOX_PORT_FORWARD::parse(): unspecified host port",
                                     "VBOX_PORT_FORWARD::parse(): unexpected text color",
                                     "VBOX_PORT_FORWARD::parse(): unexpected text red",
                                     "VBOX_PORT_FORWARD::parse(): unexpected text /color",
                                     "VBOX_PORT_FORWARD::parse(): unspecified guest port"}));
}

// Numbers too large for their type are taken as its end, for the checks of the
// job's numbers to bound with their WARNING, not refused as text.
TEST_F(JobParseTest, NumbersBeyondTheirTypeAreTakenAsItsEnd) {
    ASSERT_EQ(parse("<vbox_job><memory_size_mb>1e400</memory_size_mb><job_duration>-1e400</job_duration>"
                    "<pf_host_port>99999999999</pf_host_port><port_forward><host_port>80</host_port>"
                    "<guest_port>-99999999999</guest_port></port_forward></vbox_job>"),
              0);
    EXPECT_EQ(job.memory_size_mb, HUGE_VAL);
    EXPECT_EQ(job.job_duration, -HUGE_VAL);
    EXPECT_EQ(job.pf_host_port, 2147483647);
    ASSERT_EQ(job.port_forwards.size(), 1u);
    EXPECT_EQ(job.port_forwards[0].guest_port, 1);
    EXPECT_EQ(log_messages(),
              Lines{"WARNING: guest_port of -2147483648 is out of range (1 to 65535); 1 is used instead."});
}

// Ports outside 1 to 65535 and counts below 0 or beyond the ports left up to the last one
// are replaced by their bound, each with the WARNING every replaced number gets.
TEST_F(JobParseTest, PortsAndCountsOutOfRangeGetTheirBound) {
    const struct {
        const char* host;
        const char* guest;
        const char* nports;
        size_t rules;
        int first_host, last_host, last_guest;
        std::vector<std::string> warnings;
    } cases[] = {
        {"65534",
         "80",
         "2000000000",
         2,
         65534,
         65535,
         81,
         {"WARNING: nports of 2000000000 is out of range (0 to 2); 2 is used instead."}},
        {"1",
         "1",
         "2147483647",
         65535,
         1,
         65535,
         65535,
         {"WARNING: nports of 2147483647 is out of range (0 to 65535); 65535 is used instead."}},
        {"-2147483648",
         "-5",
         "3",
         3,
         1,
         3,
         3,
         {"WARNING: host_port of -2147483648 is out of range (1 to 65535); 1 is used instead.",
          "WARNING: guest_port of -5 is out of range (1 to 65535); 1 is used instead."}},
        {"70000",
         "22",
         "0",
         1,
         65535,
         65535,
         22,
         {"WARNING: host_port of 70000 is out of range (1 to 65535); 65535 is used instead."}},
        {"8000",
         "22",
         "-4",
         1,
         8000,
         8000,
         22,
         {"WARNING: nports of -4 is out of range (0 to 57536); 0 is used instead."}},
        {"8000", "22", "57536", 57536, 8000, 65535, 57557, {}},
    };
    // The log is read once, at the end: the cases' warnings follow one another.
    Lines warnings;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.guest + " " + c.nports);
        warnings.insert(warnings.end(), c.warnings.begin(), c.warnings.end());
        job.clear();
        ASSERT_EQ(
            parse(std::string("<vbox_job><port_forward><host_port>") + c.host + "</host_port><guest_port>" +
                  c.guest + "</guest_port><nports>" + c.nports + "</nports></port_forward></vbox_job>"),
            0);
        ASSERT_EQ(job.port_forwards.size(), c.rules);
        EXPECT_EQ(job.port_forwards.front().host_port, c.first_host);
        EXPECT_EQ(job.port_forwards.back().host_port, c.last_host);
        EXPECT_EQ(job.port_forwards.back().guest_port, c.last_guest);
    }
    EXPECT_EQ(log_messages(), warnings);
}

TEST_F(JobParseTest, UnexpectedItemsAreReportedOneByOne) {
    ASSERT_EQ(parse("<vbox_job>stray words<mystery>x</mystery><memory_size_mb>12abc</memory_size_mb>"
                    "<enable_network>yes</enable_network><os_name>ok</os_name></vbox_job>"),
              0);
    EXPECT_EQ(
        log_messages(),
        (Lines{"VBOX_JOB::parse(): unexpected text stray words", "VBOX_JOB::parse(): unexpected text mystery",
               "VBOX_JOB::parse(): unexpected text x", "VBOX_JOB::parse(): unexpected text /mystery",
               "VBOX_JOB::parse(): unexpected text memory_size_mb",
               "VBOX_JOB::parse(): unexpected text /memory_size_mb",
               "VBOX_JOB::parse(): unexpected text enable_network",
               "VBOX_JOB::parse(): unexpected text /enable_network"}));
    EXPECT_EQ(job.memory_size_mb, 0.0);
    EXPECT_FALSE(job.enable_network);
    EXPECT_EQ(job.os_name, "ok");
}

TEST_F(JobParseTest, SyntaxErrorsGive112WithoutAMessage) {
    const char* bad_documents[] = {
        "",
        "<job></job>",
        "\xEF\xBB\xBF<vbox_job></vbox_job>",
        "<vbox_job><os_name>x</os_name>",
    };
    for (const char* content : bad_documents) {
        VBOX_JOB fresh;
        write_file("vbox_job.xml", content);
        EXPECT_EQ(fresh.parse(), -112) << content;
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(JobParseTest, InputEndingInsideAValueReportsTheElementThenGives112) {
    EXPECT_EQ(parse("<vbox_job><os_name>unfinished"), -112);
    EXPECT_EQ(log_messages(), Lines{"VBOX_JOB::parse(): unexpected text os_name"});
}

TEST_F(JobParseTest, MissingFileGives108AfterItsLogLine) {
    EXPECT_EQ(job.parse(), -108);
    EXPECT_EQ(log_messages(), Lines{"VBOX_JOB::parse(): can't open job file vbox_job.xml"});
}

TEST_F(JobParseTest, SoftLinkNamesTheRealFile) {
    write_file("vbox_job.xml", "<soft_link>projects/real_job.xml</soft_link>\n");
    ASSERT_EQ(mkdir("projects", 0755), 0);
    write_file("projects/real_job.xml", "<vbox_job><os_name>Linked</os_name></vbox_job>");
    EXPECT_EQ(job.parse(), 0);
    EXPECT_EQ(job.os_name, "Linked");
    write_file("vbox_job.xml", "<soft_link>projects/gone.xml</soft_link>\n");
    EXPECT_EQ(job.parse(), -108);
    EXPECT_EQ(log_messages(), Lines{"VBOX_JOB::parse(): can't open job file projects/gone.xml"});
}

// Parses in a child process that cannot read the file even when the
// tests run as root; the exit status carries the negated result.
int parse_without_read_permission() {
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(255);
        VBOX_JOB job;
        _exit(-job.parse());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? -WEXITSTATUS(status) : 1;
}

TEST_F(JobParseTest, UnreadableFileGives108AfterItsLogLine) {
    write_file("vbox_job.xml", "<vbox_job></vbox_job>");
    ASSERT_EQ(chmod(slot_.c_str(), 0755), 0);
    ASSERT_EQ(chmod("vbox_job.xml", 0), 0);
    EXPECT_EQ(parse_without_read_permission(), -108);
    EXPECT_EQ(log_messages(), Lines{"VBOX_JOB::parse(): can't open job file vbox_job.xml"});
}

}  // namespace
