// Callgrind's client requests around the measured search, so that a run under callgrind counts
// exactly the search, not the builds. A single-threaded program switches the instrumentation on
// and the collection on around it: run with --collect-atstart=no and --instr-atstart=yes, the
// cache simulation runs through the builds too, so the search finds the simulated caches as the
// program's own phases left them, as the timed search finds the real ones (--instr-atstart=no
// starts the search with them empty, and is faster). A program whose search runs a team only
// switches the instrumentation, which holds for every thread, and runs with
// --instr-atstart=no: callgrind keeps the collection state per thread, and the team's threads,
// started inside the search, would never see the main thread's switch. Compiled in when
// valgrind's header is there; outside valgrind each request is a few no-op instructions, and
// without the header nothing at all.
#pragma once

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define SUITE_HAS_CALLGRIND 1
#endif

namespace harness {

inline void instrumentation_start([[maybe_unused]] bool team) {
#ifdef SUITE_HAS_CALLGRIND
  CALLGRIND_START_INSTRUMENTATION;
  if (!team) CALLGRIND_TOGGLE_COLLECT;
#endif
}

inline void instrumentation_stop([[maybe_unused]] bool team) {
#ifdef SUITE_HAS_CALLGRIND
  if (!team) CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_STOP_INSTRUMENTATION;
#endif
}

// How a runner drives the requests above, for the program's description.
constexpr const char* callgrind_protocol([[maybe_unused]] bool team) {
#ifdef SUITE_HAS_CALLGRIND
  return team ? "start-stop" : "toggle-collect";
#else
  return "none";
#endif
}

}  // namespace harness
