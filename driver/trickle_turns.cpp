#include "driver/trickle_turns.h"

#include <vector>

#include "job/vbox_job.h"
#include "job/wrapper_log.h"
#include "driver/shared_exchange.h"
#include "platform/clock.h"
#include "runtime/client_status.h"
#include "runtime/zarvo_api.h"

namespace {

const double LAST_TRICKLES_SECONDS = 60;
const double LAST_TRICKLES_LOOK_SECONDS = 0.5;

bool client_wants_us_gone() {
    const CLIENT_STATUS& client = zarvo_client_status;
    return client.quit_request || client.abort_request || client.no_heartbeat;
}

}  // namespace

bool trickle_turn_free(TRICKLE_TURN& turn) {
    bool taken = !zarvo_trickle_up_waiting();
    // Looks that find the channel full, empty, empty give false, false, true.
    bool free_turn = taken && turn.taken_at_last_look;
    turn.taken_at_last_look = taken;
    return free_turn;
}

void trickle_written(TRICKLE_TURN& turn) { turn.taken_at_last_look = false; }

void exchange_guest_trickles(const VBOX_JOB& job, TRICKLE_TURN& turn, bool& free_turn, bool scan) {
    if (!scan && !turn.guest_waiting) return;
    if (free_turn && process_trickle_triggers(job)) {
        trickle_written(turn);
        // The caller sees its turn used up, so nothing else is written in this pass.
        free_turn = false;
    }
    turn.guest_waiting = trickle_trigger_waiting(job);
}

void send_last_trickles(const VBOX_JOB& job, CLOCK& clock) {
    if (!trickle_trigger_waiting(job)) return;
    TRICKLE_TURN turn;
    // The loop's last trickle may have been taken only a moment ago.
    turn.taken_at_last_look = false;
    double deadline = clock.now() + LAST_TRICKLES_SECONDS;
    bool more = true;
    while (more || zarvo_trickle_up_waiting()) {
        if (client_wants_us_gone()) return;
        if (clock.now() > deadline) {
            wrapper_log(
                "WARNING: the client did not take the guest's last trickles in time; the rest is not sent.");
            return;
        }
        if (more && trickle_turn_free(turn)) {
            more = process_trickle_triggers(job);
            if (more) trickle_written(turn);
            more = more && trickle_trigger_waiting(job);
        }
        clock.sleep(LAST_TRICKLES_LOOK_SECONDS);
    }
}

void send_last_uploads(VBOX_JOB& job, CLOCK& clock) {
    // Only the files offered now are waited for: one asked for earlier had its time, and its
    // answer may never come.
    std::vector<bool> asked_before;
    for (const INTERMEDIATE_UPLOAD_FILE& upload : job.intermediate_upload_files)
        asked_before.push_back(upload.requested);
    process_intermediate_uploads(job);
    auto answered = [&] {
        for (size_t i = 0; i < job.intermediate_upload_files.size(); ++i) {
            const INTERMEDIATE_UPLOAD_FILE& upload = job.intermediate_upload_files[i];
            if (!asked_before[i] && upload.requested && !upload.finished) return false;
        }
        return true;
    };
    double deadline = clock.now() + LAST_TRICKLES_SECONDS;
    while (!answered()) {
        if (client_wants_us_gone()) return;
        if (clock.now() > deadline) {
            wrapper_log("WARNING: the client did not answer the guest's last uploads in time.");
            return;
        }
        clock.sleep(LAST_TRICKLES_LOOK_SECONDS);
        process_intermediate_uploads(job);
    }
}
