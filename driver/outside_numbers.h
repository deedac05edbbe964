// Numbers that come from outside (the job file, the client's init data, the
// command line, the guest's files) are checked before they are used or
// converted: a NaN gives the field's default, a value outside the field's
// range (infinities included) its nearest bound, each with a WARNING that
// names the field.
#pragma once

struct VBOX_JOB;

double checked_number(const char* field, double value, double lowest, double highest, double fallback);

// The largest values the program takes for these quantities.
constexpr double MOST_MEMORY_MB = 2097152;  // 2 TB
constexpr double MOST_CPUS = 256;
constexpr double LONGEST_SECONDS = 1e9;  // about thirty years
constexpr int LONGEST_TEMPORARY_EXIT_DELAY = 7 * 86400;

// The job file's numbers: memory_size_mb, job_duration,
// minimum_checkpoint_interval and the two port-forward ports.
void check_job_numbers(VBOX_JOB& job);
