// The search clock: CLOCK_MONOTONIC read immediately around the search only.
#pragma once

#include <time.h>

namespace harness {

inline timespec clock_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

// Both differences are taken as 64-bit integers first, so a negative nanosecond difference is
// absorbed by the seconds term.
inline double elapsed_ms(const timespec& t0, const timespec& t1) {
  const long long sec = static_cast<long long>(t1.tv_sec) - static_cast<long long>(t0.tv_sec);
  const long long nsec = static_cast<long long>(t1.tv_nsec) - static_cast<long long>(t0.tv_nsec);
  return (static_cast<double>(sec) + static_cast<double>(nsec) * 1e-9) * 1000.0;
}

// Keeps a value alive so the optimiser cannot drop the work that produced it.
template <class T>
inline void keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

}  // namespace harness
