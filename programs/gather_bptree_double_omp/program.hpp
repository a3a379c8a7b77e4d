// The gather layout copied from the classic B+ tree, double keys, searched by 4 threads.
#pragma once

#include "gather/gather_stage.hpp"
#include "harness/driver.hpp"

namespace programs {

struct gather_bptree_double_omp {
  static constexpr const char* name = "gather_bptree_double_omp";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = gather::gather_bptree_stage<double, gather::gather_bptree_double_shape>;
};

}  // namespace programs
