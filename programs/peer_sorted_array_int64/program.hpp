// Peer: a sorted array searched with std::upper_bound, the textbook baseline, over 64-bit int keys.
#pragma once

#include <cstdint>

#include "harness/driver.hpp"
#include "peers/peer_stage.hpp"
#include "peers/sorted_array.hpp"

namespace programs {

struct peer_sorted_array_int64 {
  static constexpr const char* name = "peer_sorted_array_int64";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using stage = peers::peer_stage<peers::sorted_array<std::int64_t, std::int64_t>>;
};

}  // namespace programs
