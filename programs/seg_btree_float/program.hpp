// Seg tree held in the B+ tree map's seg_layout member, float keys (k = 5).
#pragma once

#include "harness/driver.hpp"
#include "seg/seg_stage.hpp"

namespace programs {

struct seg_btree_float {
  static constexpr const char* name = "seg_btree_float";
  static constexpr bool usage_line = true;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = seg::seg_stage<harness::btree_map_source<float, seg::seg_layouts>, false>;
};

}  // namespace programs
