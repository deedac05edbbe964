#include "driver/outside_numbers.h"

#include <cmath>

#include "job/vbox_job.h"
#include "job/wrapper_log.h"

double checked_number(const char* field, double value, double lowest, double highest, double fallback) {
    // Tested first because comparisons with NaN are false, so the clamp below would let it
    // through.
    if (std::isnan(value)) {
        wrapper_log("WARNING: %s is not a number; %g is used instead.", field, fallback);
        return fallback;
    }
    double bounded = value < lowest ? lowest : value > highest ? highest : value;
    if (bounded != value) {
        wrapper_log("WARNING: %s of %g is out of range (%g to %g); %g is used instead.", field, value, lowest,
                    highest, bounded);
    }
    return bounded;
}

namespace {

const double DEFAULT_CHECKPOINT_INTERVAL = 600;

// An int is never NaN, so only the bounds act: 70000 becomes 65535 and -1 becomes 0.
void check_port(const char* field, int& port) {
    port = static_cast<int>(checked_number(field, port, 0, 65535, 0));
}

}  // namespace

void check_job_numbers(VBOX_JOB& job) {
    job.memory_size_mb = checked_number("memory_size_mb", job.memory_size_mb, 0, MOST_MEMORY_MB, 0);
    job.job_duration = checked_number("job_duration", job.job_duration, 0, LONGEST_SECONDS, 0);
    job.minimum_checkpoint_interval =
        checked_number("minimum_checkpoint_interval", job.minimum_checkpoint_interval, 0, LONGEST_SECONDS,
                       DEFAULT_CHECKPOINT_INTERVAL);
    check_port("pf_guest_port", job.pf_guest_port);
    check_port("pf_host_port", job.pf_host_port);
}
