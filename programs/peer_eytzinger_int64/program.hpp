// Peer: the Eytzinger (breadth-first) layout, branch-free descent with prefetch, over 64-bit int
// keys.
#pragma once

#include <cstdint>

#include "harness/driver.hpp"
#include "peers/eytzinger.hpp"
#include "peers/peer_stage.hpp"

namespace programs {

struct peer_eytzinger_int64 {
  static constexpr const char* name = "peer_eytzinger_int64";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = peers::peer_stage<peers::eytzinger<std::int64_t, std::int64_t>>;
};

}  // namespace programs
