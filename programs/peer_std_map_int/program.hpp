// Peer: std::map with upper_bound, what a C++ user has with no library.
#pragma once

#include "harness/driver.hpp"
#include "peers/peer_stage.hpp"
#include "peers/std_map.hpp"

namespace programs {

struct peer_std_map_int {
  static constexpr const char* name = "peer_std_map_int";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = peers::peer_stage<peers::std_map<int, int>>;
};

}  // namespace programs
