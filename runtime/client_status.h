#pragma once
// The client's requests as the runtime has seen them. The timer thread writes every field
// (except that the application clears reread_app_info after acting on it); the application's
// main loop reads them without a lock and acts on a request at its next pass.

#include "runtime/shared_word.h"

struct CLIENT_STATUS {
    SHARED_WORD<int> no_heartbeat;       // the client is considered dead
    SHARED_WORD<int> suspended;          // suspend requested and not yet resumed
    SHARED_WORD<int> quit_request;       // quit now, the task is restarted later
    SHARED_WORD<int> reread_app_info;    // init_data.xml changed and must be read again
    SHARED_WORD<int> abort_request;      // abort the task
    SHARED_WORD<double> wss;             // working-set size in bytes, as the client reports it
    SHARED_WORD<double> max_wss;         // maximum working-set size in bytes
    SHARED_WORD<int> network_suspended;  // the client has suspended network activity
};

// The runtime's one process-wide record of the client's requests.
extern CLIENT_STATUS zarvo_client_status;

// Copies the current requests into `out`; always 0.
int zarvo_read_client_status(CLIENT_STATUS& out);
