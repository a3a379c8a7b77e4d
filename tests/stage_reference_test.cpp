// Every program's stage, from the one list in programs/all_programs.hpp, over one table of
// cases: every entry a search writes must equal a plain sorted-array lookup (the value of the
// largest key not greater than the query, the smallest key's value below every key; the exact
// key for the baseline's find), entries that carry their query must together carry exactly the
// queries asked, and entries past the answered ones must stay untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "harness/workload.hpp"
#include "memory/layout_array.hpp"
#include "programs/all_programs.hpp"
#include "tests/support/edge_queries.hpp"
#include "tests/support/reference.hpp"

namespace {

template <class>
struct as_test_types;
template <class... Ts>
struct as_test_types<std::tuple<Ts...>> {
  using type = ::testing::Types<Ts...>;
};
using all_programs = as_test_types<programs::all>::type;

struct program_names {
  template <class Program>
  static std::string GetName(int) {
    return Program::name;
  }
};

// Key counts at the layouts' capacity boundaries: small trees, page and node sizes of the VBP
// pages (2^b - 1 keys), the B+ trees' node sizes (16, 32, 254, 255 keys), batch sizes, and the
// programs' own capacities (added per stage below).
const std::vector<int> key_counts{
    1,    2,    3,    7,    8,    9,    15,   16,    17,    31,    32,    33,    63,    64,
    65,   127,  128,  129,  254,  255,  256,  257,   383,   384,   385,   511,   512,   513,
    1023, 1024, 1025, 4095, 4096, 4097, 9999, 16383, 16384, 65535, 65536, 65537, 100000};

// Workload queries (a count that is a multiple of no batch size, so some go unanswered in the
// batched searches), then every key, every key +- 1 (and +- 0.5 for floating keys), below the
// smallest key and at or above the largest.
template <class K>
std::vector<K> reference_queries(int n) {
  std::vector<K> q = harness::generate_queries<K>(n, 1237);
  for (int i = 0; i < n; ++i) {
    const K k = static_cast<K>(i);
    q.insert(q.end(), {k, static_cast<K>(k - 1), static_cast<K>(k + 1)});
    if constexpr (std::is_floating_point_v<K>) {
      q.insert(q.end(), {static_cast<K>(k - 0.5), static_cast<K>(k + 0.5)});
    }
  }
  q.insert(q.end(), {static_cast<K>(-1), static_cast<K>(-1000), static_cast<K>(n - 1),
                     static_cast<K>(n), static_cast<K>(n + 1000)});
  return q;
}

template <class Stage>
void check_case(int n, int build_order) {
  using K = typename Stage::key_type;
  using result_type = typename Stage::result_type;
  SCOPED_TRACE("value_cnt " + std::to_string(n) + ", build_order " + std::to_string(build_order));

  const harness::run_params p{n, 0, build_order};
  srandom(1);
  srand(1);
  typename Stage::source_type source;
  source.fill(p);
  const std::vector<K> queries = reference_queries<K>(n);
  Stage stage;
  stage.build(source, p);

  auto results = memory::layout_array<result_type>::uninitialized(queries.size());
  constexpr unsigned char untouched = 0xA5;
  std::memset(static_cast<void*>(results.data()), untouched, results.bytes());
  const std::span<const K> batch(queries);
  stage.search(source, batch, results.data());

  std::vector<K> keys, values;
  harness::sorted_workload<K>(n, keys, values);
  const std::int64_t answered = Stage::answered(static_cast<std::int64_t>(queries.size()));
  ASSERT_LE(answered, static_cast<std::int64_t>(queries.size()));
  ASSERT_GT(answered, static_cast<std::int64_t>(queries.size()) - 1024);  // whole batches only
  std::vector<K> carried;
  for (std::int64_t i = 0; i < answered; ++i) {
    const auto a = Stage::answer_at(batch, results.data(), i);
    carried.push_back(a.query);
    if constexpr (Stage::exact_match) {
      const bool present = std::binary_search(keys.begin(), keys.end(), a.query);
      ASSERT_EQ(a.found, present) << "entry " << i << ", query " << a.query;
      if (present) {
        ASSERT_EQ(a.value, static_cast<K>(10 * a.query)) << "query " << a.query;
      }
    } else {
      ASSERT_TRUE(a.found);
      ASSERT_EQ(a.value, testing_support::reference_lookup(keys, values, a.query))
          << "entry " << i << ", query " << a.query;
    }
  }
  std::vector<K> asked(queries.begin(), queries.begin() + answered);
  std::sort(asked.begin(), asked.end());
  std::sort(carried.begin(), carried.end());
  ASSERT_EQ(carried, asked) << "the answered entries do not carry the queries asked";

  const auto* bytes = reinterpret_cast<const unsigned char*>(results.data() + answered);
  const std::size_t rest =
      (queries.size() - static_cast<std::size_t>(answered)) * sizeof(result_type);
  ASSERT_EQ(std::count(bytes, bytes + rest, untouched), static_cast<std::ptrdiff_t>(rest))
      << "an entry past the answered ones was written";
}

template <class Program>
class StageReference : public ::testing::Test {};
TYPED_TEST_SUITE(StageReference, all_programs, program_names);

TYPED_TEST(StageReference, EveryWrittenEntryMatchesTheSortedArray) {
  using Stage = typename TypeParam::stage;
  static_assert(harness::layout_stage<Stage>);
  std::vector<int> counts = key_counts;
  if (Stage::capacity < harness::max_value_cnt) counts.push_back(static_cast<int>(Stage::capacity));
  for (int n : counts) {
    if (n > Stage::capacity) continue;
    check_case<Stage>(n, 0);
    if (Stage::source_type::uses_build_order) check_case<Stage>(n, 1);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Queries no workload makes (the sentinel, the type's extremes, the infinities, NaN), enough
// of each to fill whole batches: every stage must stay inside its arrays and answer with the
// nearest end of its keys (NaN: any of its values); the baseline's find must find nothing.
TYPED_TEST(StageReference, EdgeQueriesAnswerTheNearestEnd) {
  using Stage = typename TypeParam::stage;
  using K = typename Stage::key_type;
  const auto rows = testing_support::edge_queries<K>();
  for (int n : {1, 17, 1025, 70001}) {
    if (n > Stage::capacity) continue;
    SCOPED_TRACE("value_cnt " + std::to_string(n));
    const harness::run_params p{n, 0, 0};
    srandom(1);
    typename Stage::source_type source;
    source.fill(p);
    Stage stage;
    stage.build(source, p);
    std::vector<K> queries;
    for (int copy = 0; copy < 600; ++copy) {
      for (const auto& row : rows) queries.push_back(row.query);
    }
    auto results = memory::layout_array<typename Stage::result_type>::uninitialized(queries.size());
    const std::span<const K> batch(queries);
    stage.search(source, batch, results.data());
    std::vector<K> keys, values;
    harness::sorted_workload<K>(n, keys, values);
    const std::int64_t answered = Stage::answered(static_cast<std::int64_t>(queries.size()));
    for (std::int64_t i = 0; i < answered; ++i) {
      const auto a = Stage::answer_at(batch, results.data(), i);
      const auto* row = testing_support::edge_row_of(rows, a.query);
      ASSERT_NE(row, nullptr) << "entry " << i << " carries a query that was not asked";
      if constexpr (Stage::exact_match) {
        ASSERT_FALSE(a.found) << row->name;
      } else {
        ASSERT_TRUE(testing_support::answers_edge(*row, a.value, values));
      }
    }
  }
}

}  // namespace
