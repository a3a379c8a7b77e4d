// The single-node gather layout of a random-split binary tree, int keys, searched by 2 threads.
#pragma once

#include "gather/gather_stage.hpp"
#include "harness/driver.hpp"

namespace programs {

struct gather_randbin_int_omp {
  static constexpr const char* name = "gather_randbin_int_omp";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = gather::gather_binary_stage<int, random_split, gather::gather_randbin_int_shape>;
};

}  // namespace programs
