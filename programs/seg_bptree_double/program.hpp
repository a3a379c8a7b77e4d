// Seg tree over the classic B+ tree, double keys (k = 3); reports the vector comparisons made.
#pragma once

#include "harness/driver.hpp"
#include "seg/seg_stage.hpp"

namespace programs {

struct seg_bptree_double {
  static constexpr const char* name = "seg_bptree_double";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::count;
  using stage = seg::seg_stage<harness::classic_bptree_source<double>, true>;
};

}  // namespace programs
