// VBP layout over a balanced binary tree of ints, 8 x int kernel, searched by 2 threads.
#pragma once

#include "harness/driver.hpp"
#include "vbp/vbp_programs.hpp"
#include "vbp/vbp_stage.hpp"

namespace programs {

struct vbp_balbin_int_omp {
  static constexpr const char* name = "vbp_balbin_int_omp";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = vbp::binary_stage<vbp::balbin_int_omp, median_split>;
};

}  // namespace programs
