// The baseline: the B+ tree map's own find, one exact lookup per query.
#pragma once

#include "harness/baseline_stage.hpp"
#include "harness/driver.hpp"

namespace programs {

struct btree_find_int {
  static constexpr const char* name = "btree_find_int";
  static constexpr bool usage_line = true;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = harness::btree_find_stage<int>;
};

}  // namespace programs
