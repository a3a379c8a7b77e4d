// What a C++ user has without a library: a std::map, upper_bound and one step back.
#pragma once

#include <cstddef>
#include <iterator>
#include <map>
#include <span>

namespace peers {

template <class K, class V>
class std_map {
 public:
  static constexpr const char* layout_name = "std::map";
  // keys sorted ascending and distinct, at least one; values[i] belongs to keys[i].
  void build(std::span<const K> keys, std::span<const V> values) {
    map_.clear();
    // Sorted input: each key goes in at the end, so the hint makes every insertion O(1).
    for (std::size_t i = 0; i < keys.size(); ++i) map_.emplace_hint(map_.end(), keys[i], values[i]);
  }

  // out[i]: the value of the largest key <= queries[i], or the smallest key's value below them all.
  void search(std::span<const K> queries, V* out) const {
    for (std::size_t i = 0; i < queries.size(); ++i) {
      auto it = map_.upper_bound(queries[i]);
      if (it != map_.begin()) --it;
      out[i] = it->second;
    }
  }

  // An estimate: each node holds the red-black header (colour and three links), the pair, and
  // the allocator's 8-byte chunk header, rounded to its 16-byte granule (48 bytes for int, int).
  std::size_t memory_bytes() const { return map_.size() * node_bytes; }

  static constexpr std::size_t node_bytes =
      (4 * sizeof(void*) + sizeof(std::pair<const K, V>) + 8 + 15) / 16 * 16;

 private:
  std::map<K, V> map_;
};

}  // namespace peers
