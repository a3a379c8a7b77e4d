// Uniform integers from the C library's random(), by rejection sampling.
#pragma once

#include <cstdint>
#include <cstdlib>

// Uniform in [0, max]. Always draws at least once, also for max = 0, because the number of
// draws decides every later random() and rand() value of the run.
inline long random_at_most(unsigned long max) {
  const std::uint64_t bins = static_cast<std::uint64_t>(max) + 1;
  const std::uint64_t range = 0x80000000ULL;  // one more than the largest random()
  const std::uint64_t defect = range % bins;
  const std::uint64_t bin_size = range / bins;
  std::uint64_t x;
  do {
    x = static_cast<std::uint64_t>(random());
  } while (x >= range - defect);
  return static_cast<long>(x / bin_size);
}
