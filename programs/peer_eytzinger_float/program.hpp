// Peer: the Eytzinger (breadth-first) layout, branch-free descent with prefetch, over float keys.
#pragma once

#include "harness/driver.hpp"
#include "peers/eytzinger.hpp"
#include "peers/peer_stage.hpp"

namespace programs {

struct peer_eytzinger_float {
  static constexpr const char* name = "peer_eytzinger_float";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = peers::peer_stage<peers::eytzinger<float, float>>;
};

}  // namespace programs
