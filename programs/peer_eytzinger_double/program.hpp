// Peer: the Eytzinger (breadth-first) layout, branch-free descent with prefetch, over double keys.
#pragma once

#include "harness/driver.hpp"
#include "peers/eytzinger.hpp"
#include "peers/peer_stage.hpp"

namespace programs {

struct peer_eytzinger_double {
  static constexpr const char* name = "peer_eytzinger_double";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = peers::peer_stage<peers::eytzinger<double, double>>;
};

}  // namespace programs
