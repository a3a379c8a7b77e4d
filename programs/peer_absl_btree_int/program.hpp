// Peer: absl::btree_map filled in the workload's insertion order, upper_bound and one step back,
// what a C++ user reaches for when std::map is too slow.
#pragma once

#include "harness/driver.hpp"
#include "harness/sources.hpp"
#include "peers/absl_btree.hpp"
#include "peers/peer_stage.hpp"

namespace programs {

struct peer_absl_btree_int {
  static constexpr const char* name = "peer_absl_btree_int";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = peers::peer_stage<peers::absl_btree<int, int>, harness::inserted_keys_source<int>>;
};

}  // namespace programs
