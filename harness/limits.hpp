// The most keys a key type allows, and why: the workload's keys 0 .. n - 1 and values 10 x key
// must stay exact.
#pragma once

#include <type_traits>

#include "harness/stage.hpp"

namespace harness {

// Keys 0 .. n - 1 are distinct, exact floats only while n - 1 <= 2^24.
inline constexpr long max_float_value_cnt = (1L << 24) + 1;

// The most keys a program with key type K can be asked for, and why.
template <class K>
constexpr long key_type_limit() {
  return std::is_same_v<K, float> ? max_float_value_cnt : max_value_cnt;
}
template <class K>
const char* key_type_limit_reason() {
  if constexpr (std::is_same_v<K, float>) {
    return "the most keys 0 .. n - 1 that are distinct and exact as float (2^24 + 1)";
  } else if constexpr (std::is_same_v<K, int>) {
    return "the most keys whose values (10 x key) fit in 32 bits";
  } else {
    return "the most keys whose values (10 x key) are computed exactly in 32-bit int arithmetic";
  }
}

}  // namespace harness
