// The simple reference every layout search is checked against.
#pragma once

#include <algorithm>
#include <vector>

namespace testing_support {

// Value of the largest key not greater than q; the smallest key's value when q is below every
// key. keys must be sorted ascending and non-empty.
template <class K, class V>
V reference_lookup(const std::vector<K>& keys, const std::vector<V>& values, K q) {
  auto it = std::upper_bound(keys.begin(), keys.end(), q);
  if (it == keys.begin()) return values.front();
  return values[static_cast<std::size_t>(it - keys.begin()) - 1];
}

}  // namespace testing_support
