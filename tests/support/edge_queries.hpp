// Queries no workload makes: the sentinel, the type's extremes, the infinities and NaN. Every
// layout's search must stay inside its arrays for them and answer with the value of the nearest
// end of its keys; NaN, which orders with nothing, may take any of the layout's values. Every
// search test runs this one table over layouts of small non-negative keys.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "trees/sentinel.hpp"

namespace testing_support {

enum class edge_answer { smallest, largest, any_value };

template <class K>
struct edge_query {
  const char* name;
  K query;
  edge_answer answer;
};

template <class K>
std::vector<edge_query<K>> edge_queries() {
  using lim = std::numeric_limits<K>;
  std::vector<edge_query<K>> rows = {
      {"the sentinel", sentinel_key<K>(), edge_answer::largest},
      {"the largest value", lim::max(), edge_answer::largest},
      {"the lowest value", lim::lowest(), edge_answer::smallest},
  };
  if constexpr (lim::has_infinity) {
    rows.push_back({"+infinity", lim::infinity(), edge_answer::largest});
    rows.push_back({"-infinity", -lim::infinity(), edge_answer::smallest});
  }
  if constexpr (lim::has_quiet_NaN) {
    rows.push_back({"NaN", lim::quiet_NaN(), edge_answer::any_value});
    rows.push_back({"-NaN", -lim::quiet_NaN(), edge_answer::any_value});
  }
  // For int the sentinel is the largest value: one row, so that a result names its row.
  std::vector<edge_query<K>> distinct;
  for (const auto& row : rows) {
    const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const auto& d) {
      return std::memcmp(&d.query, &row.query, sizeof(K)) == 0;
    });
    if (!seen) distinct.push_back(row);
  }
  return distinct;
}

// The row whose query has the same bits as q (NaN equals nothing, so values cannot tell), or null.
template <class K>
const edge_query<K>* edge_row_of(const std::vector<edge_query<K>>& rows, K q) {
  for (const auto& row : rows) {
    if (std::memcmp(&row.query, &q, sizeof(K)) == 0) return &row;
  }
  return nullptr;
}

// values: the layout's values in ascending key order.
template <class K, class V>
::testing::AssertionResult answers_edge(const edge_query<K>& row, V got,
                                        const std::vector<V>& values) {
  bool ok = false;
  switch (row.answer) {
    case edge_answer::smallest:
      ok = got == values.front();
      break;
    case edge_answer::largest:
      ok = got == values.back();
      break;
    case edge_answer::any_value:
      ok = std::find(values.begin(), values.end(), got) != values.end();
      break;
  }
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "query " << row.name << " got " << got << "; values run "
                                       << values.front() << " .. " << values.back();
}

}  // namespace testing_support
