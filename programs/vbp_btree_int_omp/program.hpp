// VBP layout embedded in the B+ tree map, 4 x int kernel, searched by 8 threads.
#pragma once

#include "harness/driver.hpp"
#include "vbp/vbp_programs.hpp"
#include "vbp/vbp_stage.hpp"

namespace programs {

struct vbp_btree_int_omp {
  static constexpr const char* name = "vbp_btree_int_omp";
  static constexpr bool usage_line = true;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = vbp::btree_stage<vbp::btree_int_omp>;
};

}  // namespace programs
