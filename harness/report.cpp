/*
 * Writes the report forms to standard output: a time as "%f," with no newline, a count as one
 * line, or the three statistics lines.
 */
#include "harness/report.hpp"

#include <cstdio>
#include <iostream>

namespace harness {

void print_time(double ms) { std::printf("%f,", ms); }

// The count goes out as a long, and std::endl flushes the line.
void print_count(std::int64_t count) { std::cout << static_cast<long>(count) << std::endl; }

void print_statistics(const layout_statistics& s) {
  std::cout << "branching factor: " << s.branching_factor << std::endl;
  std::cout << "tree height: " << s.height << std::endl;
  std::cout << "average key count:" << s.average_key_count << std::endl;
}

}  // namespace harness
