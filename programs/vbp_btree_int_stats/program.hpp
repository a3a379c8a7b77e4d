// VBP layout embedded in the B+ tree map, 8 x int kernel; reports the layout's statistics.
#pragma once

#include "harness/driver.hpp"
#include "vbp/vbp_programs.hpp"
#include "vbp/vbp_stage.hpp"

namespace programs {

struct vbp_btree_int_stats {
  static constexpr const char* name = "vbp_btree_int_stats";
  static constexpr bool usage_line = true;
  static constexpr harness::report_form report = harness::report_form::statistics;
  using stage = vbp::btree_stage<vbp::btree_int_stats>;
};

}  // namespace programs
