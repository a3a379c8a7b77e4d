// FAST tree over a random-split binary search tree of doubles; reports the comparison count.
#pragma once

#include "fast/fast_stage.hpp"
#include "harness/driver.hpp"

namespace programs {

struct fast_randbin_double {
  static constexpr const char* name = "fast_randbin_double";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::count;
  using stage = fast::fast_stage<harness::binary_tree_source<double, random_split>>;
};

}  // namespace programs
