// The three report forms. A program prints exactly one of them and nothing else on stdout; the
// driver prints it, never a layout.
#pragma once

#include <cstdint>

namespace harness {

enum class report_form { time, statistics, count };

// The statistics report of the VBP layout over the B+ tree map.
struct layout_statistics {
  int branching_factor = 0;
  int height = 0;
  float average_key_count = 0.0f;
};

// "%f," with no newline: consecutive runs line up on one line.
void print_time(double ms);

// One signed 64-bit integer line through std::cout, flushed by std::endl.
void print_count(std::int64_t count);

// The three statistics lines.
void print_statistics(const layout_statistics& s);

}  // namespace harness
