// Peer: a sorted array searched with std::upper_bound, the textbook baseline, over double keys.
#pragma once

#include "harness/driver.hpp"
#include "peers/peer_stage.hpp"
#include "peers/sorted_array.hpp"

namespace programs {

struct peer_sorted_array_double {
  static constexpr const char* name = "peer_sorted_array_double";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = peers::peer_stage<peers::sorted_array<double, double>>;
};

}  // namespace programs
