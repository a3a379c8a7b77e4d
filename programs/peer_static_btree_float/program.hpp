// Peer of our own: a static, pointer-free SIMD B+ tree of 64-byte nodes, searched in interleaved
// groups, over float keys.
#pragma once

#include "harness/driver.hpp"
#include "peers/peer_stage.hpp"
#include "peers/static_btree.hpp"

namespace programs {

struct peer_static_btree_float {
  static constexpr const char* name = "peer_static_btree_float";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = peers::peer_stage<peers::static_btree<float, float>>;
};

}  // namespace programs
