// Callgrind's client requests around the measured search: under `valgrind --tool=callgrind
// --collect-atstart=no` a run counts exactly the search, not the builds. With
// --instr-atstart=yes the cache simulation runs through the builds too, so the search starts
// with the simulated caches as the program's own phases left them, as the timed search finds
// the real ones; with --instr-atstart=no it starts with them empty, which is faster to run.
// Compiled in when valgrind's header is there; outside valgrind each request is a few no-op
// instructions, and without the header nothing at all.
#pragma once

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define SUITE_HAS_CALLGRIND 1
#endif

namespace harness {

inline void instrumentation_start() {
#ifdef SUITE_HAS_CALLGRIND
  CALLGRIND_START_INSTRUMENTATION;
  CALLGRIND_TOGGLE_COLLECT;
#endif
}

inline void instrumentation_stop() {
#ifdef SUITE_HAS_CALLGRIND
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_STOP_INSTRUMENTATION;
#endif
}

// How a runner drives the requests above, for the program's description.
inline constexpr const char* callgrind_protocol =
#ifdef SUITE_HAS_CALLGRIND
    "toggle-collect";
#else
    "none";
#endif

}  // namespace harness
