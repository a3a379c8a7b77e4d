// The workload: keys 0 .. value_cnt - 1 with value 10 x key, the two insertion orders, the
// record vector of the binary-tree programs, and the query batch.
//
// Draw order matters: random() and rand() share one generator in this C library, so every
// random() draw of the tree build (shuffle or split points) must come before the rand() draws of
// the queries, in exactly the order below.
#pragma once

#include <cstdlib>
#include <vector>

#include "trees/binary_tree.hpp"
#include "trees/random.hpp"

namespace harness {

// The workload's key i and its value, 10 x key computed in int arithmetic.
template <class K>
constexpr K workload_key(int i) {
  return static_cast<K>(i);
}
template <class V>
constexpr V workload_value(int i) {
  return static_cast<V>(10 * i);
}

// Keys 0 .. n - 1 ascending into keys, their values into values (both replaced).
template <class K, class V = K>
void sorted_workload(int n, std::vector<K>& keys, std::vector<V>& values) {
  const auto count = static_cast<std::size_t>(n > 0 ? n : 0);
  keys.resize(count);
  values.resize(count);
  for (int i = 0; i < n; ++i) {
    keys[static_cast<std::size_t>(i)] = workload_key<K>(i);
    values[static_cast<std::size_t>(i)] = workload_value<V>(i);
  }
}

// Inserts the keys through insert(key, value) in the order build_order selects: 0 ascending,
// 1 a Fisher-Yates shuffle run from the top with each element inserted as soon as it is fixed,
// anything else nothing.
template <class K, class Insert>
void insert_keys(int value_cnt, int build_order, Insert&& insert) {
  if (build_order == 0) {
    for (int i = 0; i < value_cnt; ++i) insert(workload_key<K>(i), workload_value<K>(i));
  } else if (build_order == 1) {
    std::vector<K> p(static_cast<std::size_t>(value_cnt));  // released once the tree is filled
    for (int i = 0; i < value_cnt; ++i) p[i] = static_cast<K>(i);
    for (int i = value_cnt - 1; i >= 0; --i) {
      const int j = static_cast<int>(random_at_most(static_cast<unsigned long>(i)));
      const K t = p[i];
      p[i] = p[j];
      p[j] = t;
      insert(p[i], static_cast<K>(p[i] * static_cast<K>(10)));
    }
  }
}

template <class K, class V = K>
std::vector<record<K, V>> make_records(int value_cnt) {
  std::vector<record<K, V>> records(static_cast<std::size_t>(value_cnt));
  for (int i = 0; i < value_cnt; ++i) {
    records[static_cast<std::size_t>(i)] = {workload_key<K>(i), workload_value<V>(i)};
  }
  return records;
}

// query_cnt queries spread over [0, value_cnt] by one rand() each, scaled in single precision.
template <class K>
std::vector<K> generate_queries(int value_cnt, int query_cnt) {
  const float m = static_cast<float>(value_cnt) * 0x1p-31f;
  std::vector<K> queries(static_cast<std::size_t>(query_cnt));
  for (auto& q : queries) {
    const float x = static_cast<float>(std::rand()) * m;
    q = static_cast<K>(x);
  }
  return queries;
}

}  // namespace harness
