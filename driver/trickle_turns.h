// "trickle_up.xml" holds one trickle until the client has taken it; one
// written before then replaces it unseen. Guest trickles and periodic ones
// therefore take turns: the next is written only once the previous one was
// found taken on two looks in a row (the client empties the channel just
// before it reads the file, so one look could fall in between).
#pragma once

class CLOCK;
struct TASK;
struct VBOX_JOB;

struct TRICKLE_TURN {
    bool taken_at_last_look = true;  // nothing is outstanding when a process starts
    bool guest_waiting = false;      // a guest trickle found no turn: it goes before the next periodic one
};

// Looks once (call it once a pass): true when a trickle may be written now.
bool trickle_turn_free(TRICKLE_TURN& turn);
// Records that a trickle was just written.
void trickle_written(TRICKLE_TURN& turn);

// The guest's trickle files, one per free turn. On `scan` passes (every tenth)
// it looks for them; between those it goes on only while one is waiting.
void exchange_guest_trickles(const VBOX_JOB& job, TRICKLE_TURN& turn, bool& free_turn, bool scan);

// Sends what the guest left before its completion file, one at a time, each
// taken by the client before the next and the last before the return, within
// about a minute in all; a quit or abort request ends the wait. The slot is
// cleaned once the task has finished, so these would be lost otherwise.
void send_last_trickles(const VBOX_JOB& job, CLOCK& clock);
// Offers the intermediate upload files the guest left that were not offered
// yet, and waits, as for the last trickles, until the client has answered
// each upload asked for now (not those asked for earlier).
void send_last_uploads(VBOX_JOB& job, CLOCK& clock);
