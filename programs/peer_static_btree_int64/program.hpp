// Peer of our own: a static, pointer-free SIMD B+ tree of 64-byte nodes, searched in interleaved
// groups, over 64-bit int keys.
#pragma once

#include <cstdint>

#include "harness/driver.hpp"
#include "peers/peer_stage.hpp"
#include "peers/static_btree.hpp"

namespace programs {

struct peer_static_btree_int64 {
  static constexpr const char* name = "peer_static_btree_int64";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = peers::peer_stage<peers::static_btree<std::int64_t, std::int64_t>>;
};

}  // namespace programs
