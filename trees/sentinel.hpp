// The key that fills empty slots of the VBP, seg and FAST layouts: the largest 32-bit signed
// integer converted to the key type. It compares above every key and query of the workload.
#pragma once

#include <cstdint>
#include <limits>

template <class K>
constexpr K sentinel_key() {
  return static_cast<K>(std::numeric_limits<std::int32_t>::max());
}
