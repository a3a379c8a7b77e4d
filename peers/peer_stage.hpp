// A peer as a stage of the driver: the keys in ascending order (drawn as the B+ tree programs
// draw them, so the queries are the same) handed to the peer's build, and its search answering
// the batch in query order.
#pragma once

#include <cstdint>
#include <span>

#include "harness/command_line.hpp"
#include "harness/sources.hpp"
#include "harness/stage.hpp"

namespace peers {

template <class Core, class K = int>
struct peer_stage : harness::value_per_query<K> {
  using source_type = harness::sorted_keys_source<K>;
  using result_type = K;
  static constexpr const char* kind = "peer";
  static constexpr const char* layout_name = Core::layout_name;
  static constexpr long capacity = harness::max_value_cnt;
  static constexpr bool needs_keys = true;

  Core core;

  void build(source_type& source, const harness::run_params&) {
    core.build(std::span<const K>(source.keys), std::span<const K>(source.values));
  }
  std::int64_t search(source_type&, std::span<const K> queries, result_type* results) {
    core.search(queries, results);
    return 0;
  }
  std::size_t memory_bytes(const source_type&) const { return core.memory_bytes(); }

  // A peer whose size per key is known is refused at once when it cannot fit (the sorted key
  // and value arrays of the source come on top).
  static std::uint64_t layout_bytes_for(int value_cnt) requires requires { Core::node_bytes; }
  { return static_cast<std::uint64_t>(value_cnt) * (Core::node_bytes + 2 * sizeof(K)); }
};

}  // namespace peers
