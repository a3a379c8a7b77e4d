// The single-node gather layout of a balanced binary tree, int keys, searched by 8 threads.
#pragma once

#include "gather/gather_stage.hpp"
#include "harness/driver.hpp"

namespace programs {

struct gather_balbin_int_omp {
  static constexpr const char* name = "gather_balbin_int_omp";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = gather::gather_binary_stage<int, median_split, gather::gather_balbin_int_shape>;
};

}  // namespace programs
