// The simple reference every layout search is checked against: the harness's own.
#pragma once

#include <span>
#include <vector>

#include "harness/reference.hpp"

namespace testing_support {

// Value of the largest key not greater than q; the smallest key's value when q is below every
// key. keys must be sorted ascending and non-empty.
template <class K, class V>
V reference_lookup(const std::vector<K>& keys, const std::vector<V>& values, K q) {
  return harness::floor_lookup(std::span<const K>(keys), std::span<const V>(values), q);
}

}  // namespace testing_support
