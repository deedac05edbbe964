// Runs vmharbor's own job reader over a job file and keeps what it logged,
// each line with how far into the file the reader had got when it wrote it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "job/vbox_job.h"

struct READER_NOTE {
    size_t offset;     // bytes the reader had taken from the file
    std::string text;  // the log line without its time and process id
};

struct READER_RUN {
    int result;  // VBOX_JOB::parse's: 0, or -112
    VBOX_JOB job;
    std::vector<READER_NOTE> notes;
    size_t read_up_to = 0;  // bytes the reader had taken when it stopped
};

READER_RUN run_job_reader(const std::string& bytes);

// The lines vmharbor's own checks of the job's numbers log (a NaN or a value
// out of range is replaced, with a WARNING naming the field); the job gets the
// values vmharbor will use.
std::vector<std::string> check_numbers_as_vmharbor_does(VBOX_JOB& job);

// vmharbor's own reading of its command line (arguments after the program's
// name); the lines it logs (WARNING for a replaced number) go to `lines`.
COMMAND_LINE command_line_as_vmharbor_reads(const std::vector<std::string>& arguments,
                                            std::vector<std::string>& lines);
