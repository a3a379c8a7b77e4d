// VBP layout over a random-split binary tree of floats, searched by 2 threads.
#pragma once

#include "harness/driver.hpp"
#include "vbp/vbp_programs.hpp"
#include "vbp/vbp_stage.hpp"

namespace programs {

struct vbp_randbin_float_omp {
  static constexpr const char* name = "vbp_randbin_float_omp";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = vbp::binary_stage<vbp::randbin_float_omp, random_split>;
};

}  // namespace programs
