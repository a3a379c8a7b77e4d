#include "harness/report.hpp"

#include <cstdio>
#include <iostream>

namespace harness {

void print_time(double ms) { std::printf("%f,", ms); }

void print_count(std::int64_t count) { std::cout << static_cast<long>(count) << std::endl; }

void print_statistics(int branching_factor, int height, float average_key_count) {
  std::cout << "branching factor: " << branching_factor << std::endl;
  std::cout << "tree height: " << height << std::endl;
  std::cout << "average key count:" << average_key_count << std::endl;
}

}  // namespace harness
