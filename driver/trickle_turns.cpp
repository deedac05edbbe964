#include "driver/trickle_turns.h"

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
    bool free_turn = taken && turn.taken_at_last_look;
    turn.taken_at_last_look = taken;
    return free_turn;
}

void trickle_written(TRICKLE_TURN& turn) { turn.taken_at_last_look = false; }

void exchange_guest_trickles(const VBOX_JOB& job, TRICKLE_TURN& turn, bool& free_turn, bool scan) {
    if (!scan && !turn.guest_waiting) return;
    if (free_turn && process_trickle_triggers(job)) {
        trickle_written(turn);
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
            wrapper_log("WARNING: the client did not take the guest's last trickles in time; the rest is not sent.");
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
