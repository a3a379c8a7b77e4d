// The textbook baseline: a copy of the sorted keys and their values, one std::upper_bound per
// query.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "memory/layout_array.hpp"

namespace peers {

template <class K, class V>
class sorted_array {
 public:
  static constexpr const char* layout_name = "sorted array";
  // keys sorted ascending and distinct, at least one; values[i] belongs to keys[i].
  void build(std::span<const K> keys, std::span<const V> values) {
    keys_ = memory::layout_array<K>::uninitialized(keys.size());
    values_ = memory::layout_array<V>::uninitialized(keys.size());
    std::copy(keys.begin(), keys.end(), keys_.begin());
    std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(keys.size()),
              values_.begin());
  }

  // out[i]: the value of the largest key <= queries[i], or the smallest key's value below them all.
  void search(std::span<const K> queries, V* out) const {
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const K* it = std::upper_bound(keys_.begin(), keys_.end(), queries[i]);
      const std::size_t r = static_cast<std::size_t>(it - keys_.begin());
      out[i] = values_[r == 0 ? 0 : r - 1];
    }
  }

  std::size_t memory_bytes() const { return keys_.bytes() + values_.bytes(); }

 private:
  memory::layout_array<K> keys_;
  memory::layout_array<V> values_;
};

}  // namespace peers
