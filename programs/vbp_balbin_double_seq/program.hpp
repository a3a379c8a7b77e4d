// VBP layout over a balanced binary tree of doubles, 8 sequential batches; reports its kernel
// steps.
#pragma once

#include "harness/driver.hpp"
#include "vbp/vbp_programs.hpp"
#include "vbp/vbp_stage.hpp"

namespace programs {

struct vbp_balbin_double_seq {
  static constexpr const char* name = "vbp_balbin_double_seq";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::count;
  using stage = vbp::binary_stage<vbp::balbin_double_seq, median_split>;
};

}  // namespace programs
