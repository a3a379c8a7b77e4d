// Callgrind's client requests around the measured search: a run under
// `valgrind --tool=callgrind --instr-atstart=no` counts exactly the search, not the builds.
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
#endif
}

inline void instrumentation_stop() {
#ifdef SUITE_HAS_CALLGRIND
  CALLGRIND_STOP_INSTRUMENTATION;
#endif
}

}  // namespace harness
