// The one reference every search is checked against, in verified runs, in the tests and beside
// the benchmarks: the value of the largest key not greater than the query, and the smallest key's
// value when the query is below every key.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

namespace harness {

// keys ascending and non-empty; values[i] belongs to keys[i]. A NaN query compares below no key,
// so it gets the largest key's value.
template <class K, class V>
V floor_lookup(std::span<const K> keys, std::span<const V> values, K q) {
  const auto it = std::upper_bound(keys.begin(), keys.end(), q);
  const auto r = static_cast<std::size_t>(it - keys.begin());
  return values[r == 0 ? 0 : r - 1];
}

}  // namespace harness
