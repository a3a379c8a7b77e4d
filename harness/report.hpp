// The three report forms. A program prints exactly one of them and nothing else on stdout.
#pragma once

#include <cstdint>

namespace harness {

// "%f," with no newline: consecutive runs line up on one line.
void print_time(double ms);

// One signed 64-bit integer line through std::cout, flushed by std::endl.
void print_count(std::int64_t count);

// The three statistics lines of the VBP layout built from the B+ tree map.
void print_statistics(int branching_factor, int height, float average_key_count);

}  // namespace harness
