// What the checker says beyond its findings: the plain-words summary, the
// JSON form, and a slot directory whose job file is a soft link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "checker/tests/run_checker.h"

namespace {

const std::string CORPUS = VMHARBOR_SOURCE_DIR "/checker/tests/corpus";

// Owns a fresh directory for the length of a scope: the constructor creates it and the destructor
// removes it with everything in it, even when an ASSERT leaves the test early.
struct TEMP_DIR {
    std::string path;
    TEMP_DIR() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a string literal.
        char name[] = "/tmp/vmharbor-check-XXXXXX";
        path = mkdtemp(name);
    }
    ~TEMP_DIR() { (void)system(("rm -rf '" + path + "'").c_str()); }
    void write(const std::string& name, const std::string& text) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the text is in the file before the checker starts.
        std::ofstream(path + "/" + name) << text;
    }
};

TEST(CheckerOutput, SummarySaysWhatTheTaskWillDo) {
    CHECKER_RUN run = run_checker(CORPUS, "--host-memory 4096 --host-cpus 4 --ncpus 2 clean.xml");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* phrase : {
             "VM: OS type 'Debian_64', 1024 MB of memory, 2 CPU(s)",
             "a floppy image carrying the client's init data",
             // nports 2 stands for two rules
             "host port 8022 to guest port 22 (this host only); host port 8023 to guest port 23",
             "Ends: when the guest writes shared/done.txt",
             "Progress: the last number the guest writes to shared/progress.txt",
             "Checkpoints: a VM snapshot at most every 10 min of run time; each process delays its first",
         }) {
        EXPECT_NE(run.output.find(phrase), std::string::npos) << phrase << "\n" << run.output;
    }
    // With an ISO image the slot needs the ISO and the cache disk, and no disk image.
    run = run_checker(CORPUS, "--json --host-memory 4096 --host-cpus 4 iso_with_cache_disk.xml");
    EXPECT_NE(run.output.find("\"files\": [{\"name\": \"vm_isocontext.iso\", \"element\": "
                              "\"enable_isocontextualization\"}, {\"name\": \"vm_cache.vdi\", \"element\": "
                              "\"enable_cache_disk\"}]}"),
              std::string::npos)
        << run.output;
    // A job without a trigger or a duration says what ends it in the summary too.
    run = run_checker(CORPUS, "--host-memory 4096 --host-cpus 4 misspelt_trigger.xml");
    EXPECT_NE(run.output.find("Ends: when the guest powers itself off"), std::string::npos) << run.output;
}

TEST(CheckerOutput, JsonCarriesStatusLinesAndSummary) {
    CHECKER_RUN run = run_checker(CORPUS, "--json --host-memory 4096 --host-cpus 4 swallowing_flag.xml");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output.find(
                  "{\"file\": \"swallowing_flag.xml\", \"status\": \"errors\", \"findings\": [{\"line\": 5, "
                  "\"severity\": \"error\""),
              0u)
        << run.output;
    EXPECT_NE(run.output.find(
                  "{\"line\": 5, \"severity\": \"error\", \"message\": \"<enable_floppyio> has no end tag"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\"summary\": [\"VM: OS type 'Linux26_64'"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"files\": [{\"name\": \"vm_image.vdi\", \"element\": \"vbox_job\"}]}"),
              std::string::npos)
        << run.output;
    run = run_checker(CORPUS, "--json latin1.xml --host-memory 4096 --host-cpus 4");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("\"status\": \"warnings\""), std::string::npos) << run.output;
}

TEST(CheckerOutput, SlotDirectoryWithSoftLinkedJobAndImage) {
    TEMP_DIR slot;
    slot.write("project_job_1.xml",
               "<vbox_job>\n<os_name>Linux26_64</os_name>\n<memory_size_mb>256</memory_size_mb>\n"
               "<job_duration>60</job_duration>\n<completion_trigger_file>done</completion_trigger_file>\n"
               "</vbox_job>\n");
    slot.write("vbox_job.xml", "<soft_link>project_job_1.xml</soft_link>\n");
    slot.write("vm_image.vdi", "<soft_link>../image_1.vdi</soft_link>\n");
    CHECKER_RUN run = run_checker("/", "--host-memory 4096 --host-cpus 4 " + slot.path);
    EXPECT_EQ(run.status, 2) << run.output;  // completion trigger without a shared directory
    EXPECT_NE(run.output.find(slot.path + "/vbox_job.xml:5: error: <completion_trigger_file> without "
                                          "<enable_shared_directory/>"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("error: the disk image"), std::string::npos) << run.output;
}

// The reference guest's agent.conf beside the job: its file names and needs against the job's.
TEST(CheckerOutput, ReferenceGuestConfigurationAgainstTheJob) {
    TEMP_DIR project;
    project.write("vm_image.vdi", "");
    project.write("agent.conf",
                  "# Written by guest/build.sh.\nWORK_COUNT=40\nFRACTION_FILE=progress.txt\n"
                  "TRICKLE_FILE=report.txt\nCOMPLETION_FILE=done.txt\n");
    const std::string head =
        "<vbox_job>\n<os_name>Linux26_64</os_name>\n<memory_size_mb>256</memory_size_mb>\n";
    project.write("vbox_job.xml",
                  head +
                      "<enable_shared_directory/>\n<enable_floppyio/>\n"
                      "<completion_trigger_file>done.txt</completion_trigger_file>\n"
                      "<fraction_done_filename>progress.txt</fraction_done_filename>\n"
                      "<trickle_trigger_file>report.txt</trickle_trigger_file>\n</vbox_job>\n");
    CHECKER_RUN run = run_checker("/", "--host-memory 4096 --host-cpus 4 " + project.path);
    EXPECT_EQ(run.status, 0) << run.output;

    project.write("vbox_job.xml",
                  head +
                      "<enable_shared_directory/>\n"
                      "<completion_trigger_file>finished.txt</completion_trigger_file>\n"
                      "<fraction_done_filename>fraction.txt</fraction_done_filename>\n</vbox_job>\n");
    run = run_checker("/", "--host-memory 4096 --host-cpus 4 " + project.path);
    EXPECT_EQ(run.status, 2) << run.output;
    for (const char* finding : {
             ":5: error: the reference guest's agent.conf writes its completion file as 'done.txt', but "
             "<completion_trigger_file> is 'finished.txt'",
             ":6: warning: the reference guest's agent.conf writes its progress into 'progress.txt'",
             ": warning: the reference guest's agent.conf writes its trickles as 'report.txt', which no",
             ":1: warning: the reference guest's agent.conf is beside the job, but without "
             "<enable_floppyio/>",
         }) {
        EXPECT_NE(run.output.find(finding), std::string::npos) << finding << "\n" << run.output;
    }

    project.write("vbox_job.xml", head + "<job_duration>60</job_duration>\n</vbox_job>\n");
    run = run_checker("/", "--host-memory 4096 --host-cpus 4 " + project.path);
    EXPECT_NE(run.output.find(":1: error: the reference guest's agent.conf is beside the job, but without "
                              "<enable_shared_directory/> its agent finds no shared folder"),
              std::string::npos)
        << run.output;
}

TEST(CheckerOutput, UnreadableFileAndBadOptions) {
    CHECKER_RUN run = run_checker(CORPUS, "no_such_job.xml");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(
        run.output.find("no_such_job.xml:1: error: cannot read the file: vmharbor ends the task with -108"),
        std::string::npos)
        << run.output;
    // vmharbor's own options are read as vmharbor reads them: without its value, it is ignored.
    run = run_checker(CORPUS, "clean.xml --host-memory 4096 --host-cpus 4 --ncpus");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(
        run.output.find("clean.xml: warning: command line: '--ncpus' is the last argument and has no value"),
        std::string::npos)
        << run.output;
    EXPECT_EQ(run_checker(CORPUS, "--host-cpus").status, 3);
    EXPECT_EQ(run_checker(CORPUS, "--host-memory lots clean.xml").status, 3);
    EXPECT_EQ(run_checker(CORPUS, "clean.xml other.xml").status, 3);
}

}  // namespace
