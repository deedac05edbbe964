// The ways the runtime ends the process: finish (the task's result can be reported),
// temporary exit (restart later), and the single exit path both go through.

#include <cstdio>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/procs.h"
#include "runtime/runtime_state.h"

namespace {
constexpr double FINISH_WAIT_SECONDS = 2;  // lets the timer thread send its last status
}

void zarvo_finish(int status) { zarvo_finish_with_message(status, nullptr, false); }

void zarvo_finish_with_message(int status, const char* message, bool notice) {
  RUNTIME_STATE& rt = runtime_state;
  rt.fraction_done = 1;
  runtime_message("called zarvo_finish(%d)\n", status);
  rt.finishing = true;
  zarvo_sleep(FINISH_WAIT_SECONDS);
  rt.timer_quiet = true;
  if (rt.options.owns_slot) {
    // Plain fopen, no retry: a missing file must not hold up the exit.
    FILE* f = fopen("zarvo_finish_called", "w");
    if (f) {
      fprintf(f, "%d\n", status);
      if (message) fprintf(f, "%s\n%s\n", message, notice ? "notice" : "");
      fclose(f);
    }
  }
  zarvo_exit(status);
}

int zarvo_request_temporary_exit(int delay, const char* reason, bool notice) {
  FILE* f = fopen("zarvo_temporary_exit", "w");
  if (!f) return E_FOPEN;
  fprintf(f, "%d\n", delay);
  if (reason) {
    fprintf(f, "%s\n", reason);
    if (notice) fprintf(f, "notice\n");
  }
  fclose(f);
  zarvo_exit(0);
}

void zarvo_exit(int status) {
  RUNTIME_STATE& rt = runtime_state;
  SLOT_LOCK& lock = runtime_slot_lock();
  if (rt.options.owns_slot && lock.locked) lock.unlock(LOCK_FILE_NAME);
  if (rt.options.manage_descendants) kill_descendants();
  diagnostics_mark_not_set_up();
  fflush(nullptr);
  diagnostics_set_crash_exit_status(status);
  exit(status);
}
