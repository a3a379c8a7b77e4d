// The command line, random_at_most, the insertion orders and the query batch.
#include "harness/workload.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/command_line.hpp"
#include "harness/sources.hpp"
#include "trees/random.hpp"

namespace {

using harness::run_params;

// One parameterized case: `name` becomes the gtest test name and the printed parameter, `args` are
// the words after the program name, and `expected` is compared whole with EXPECT_EQ, so run_params
// must support ==.
struct command_line_case {
  const char* name;
  std::vector<const char*> args;
  run_params expected;
};

// gtest calls this to print a parameter in failure messages; printing only the name replaces a raw
// byte dump of the struct.
void PrintTo(const command_line_case& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<command_line_case> {};

TEST_P(CommandLine, Parses) {
  const auto& c = GetParam();
  // argv[0] is a dummy program name, so the parser's own words start at index 1, as on a real
  // command line.
  std::vector<const char*> argv{"prog"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  // The last argument false keeps the usage text off stdout (see PrintedOnlyWithoutArguments), so
  // a parse with no words prints nothing here.
  EXPECT_EQ(harness::parse_command_line(static_cast<int>(argv.size()), argv.data(), false),
            c.expected);
}

// Expected values read {value_cnt, query_cnt, build_order}, defaults {100, 100, 0}. An unknown
// word is skipped by itself, so the next word is tried as a keyword. "4294967297" is 2^32 + 1 and
// reads as 1. In keyword_as_value, "query_cnt" is consumed as value_cnt's text (reading 0), and
// "9" is then skipped as an unknown word.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        command_line_case{"defaults", {}, {100, 100, 0}},
        command_line_case{"all_three",
                          {"value_cnt", "1000", "query_cnt", "5000", "build_order", "1"},
                          {1000, 5000, 1}},
        command_line_case{"any_order", {"build_order", "1", "value_cnt", "7"}, {7, 100, 1}},
        command_line_case{"last_value_wins", {"value_cnt", "5", "value_cnt", "7"}, {7, 100, 0}},
        command_line_case{"unknown_word_skipped_alone", {"verbose", "value_cnt", "7"}, {7, 100, 0}},
        command_line_case{"word_after_unknown_is_a_keyword", {"x", "query_cnt", "3"}, {100, 3, 0}},
        command_line_case{"keywords_are_case_sensitive", {"Value_cnt", "7"}, {100, 100, 0}},
        command_line_case{"keyword_must_match_whole", {"value_cnt_", "7"}, {100, 100, 0}},
        command_line_case{"text_reads_as_zero", {"value_cnt", "abc"}, {0, 100, 0}},
        command_line_case{"digits_up_to_first_other", {"value_cnt", "12abc"}, {12, 100, 0}},
        command_line_case{"leading_blanks_and_sign", {"query_cnt", "  +42"}, {100, 42, 0}},
        command_line_case{"negative_passes", {"query_cnt", "-5"}, {100, -5, 0}},
        command_line_case{"low_32_bits_kept", {"value_cnt", "4294967297"}, {1, 100, 0}},
        command_line_case{"keyword_as_value", {"value_cnt", "query_cnt", "9"}, {0, 100, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A trailing keyword with no value throws input_error, even after a valid pair.
TEST(CommandLineErrors, KeywordWithoutValueIsRefused) {
  const char* argv[] = {"prog", "query_cnt", "5", "value_cnt"};
  EXPECT_THROW(harness::parse_command_line(4, argv, false), harness::input_error);
}

// Messages quote a value as it was typed, since the reading can differ from it.
TEST(CommandLine, KeepsEachValueAsTyped) {
  // `texts` holds the three raw strings in the fixed order value_cnt, query_cnt, build_order,
  // whichever order they were typed in.
  struct text_case {
    std::vector<const char*> args;
    std::vector<std::string> texts;  // value_cnt, query_cnt, build_order
  };
  // Unset values keep their default text; an overflowing number keeps its digits; a repeated
  // keyword keeps the last text, "  +42x", blanks and trailing letters included.
  const std::vector<text_case> cases = {
      {{}, {"100", "100", "0"}},
      {{"query_cnt", "99999999999999999999"}, {"100", "99999999999999999999", "0"}},
      {{"value_cnt", "5", "value_cnt", "  +42x"}, {"  +42x", "100", "0"}},
      {{"build_order", "abc", "query_cnt", "-3"}, {"100", "-3", "abc"}},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"prog"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const run_params p =
        harness::parse_command_line(static_cast<int>(argv.size()), argv.data(), false);
    EXPECT_EQ((std::vector<std::string>{p.value_cnt_text, p.query_cnt_text, p.build_order_text}),
              c.texts);
  }
  // The same twenty nines read as -1, while the text above keeps all of them.
  const char* nines[] = {"prog", "query_cnt", "99999999999999999999"};
  EXPECT_EQ(harness::parse_command_line(3, nines, false).query_cnt, -1);  // the reading stays
}

// Of the three calls, only the one with argc 1 and printing enabled writes anything, so exactly
// one usage line is captured.
TEST(CommandLineUsage, PrintedOnlyWithoutArguments) {
  const char* argv[] = {"prog", "value_cnt", "3"};
  testing::internal::CaptureStdout();
  harness::parse_command_line(1, argv, true);
  harness::parse_command_line(3, argv, true);
  harness::parse_command_line(1, argv, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Usage: ./test value_cnt 100 query_cnt 100 build_order 0\n");
}

// Reproduces random_at_most from raw random() draws.
long expected_random_at_most(unsigned long max, int* draws) {
  // With random() in [0, 2^31), draws at or above the largest multiple of bins are rejected; the
  // rest are split into equal buckets. For max 2: bins 3, 2^31 mod 3 = 2, so draws up to
  // 2147483645 are kept, and 1000000000 / 715827882 gives 1. For max 2^30, every draw from 2^30 +
  // 1 up is rejected.
  const unsigned long long bins = max + 1ULL, range = 1ULL << 31;
  // *draws counts every draw, the accepted one included, so rejections are draws - 1.
  for (*draws = 1;; ++*draws) {
    const unsigned long long x = static_cast<unsigned long long>(random());
    if (x < range - range % bins) return static_cast<long>(x / (range / bins));
  }
}

TEST(RandomAtMost, MatchesRejectionSamplingOnRawDraws) {
  // 2^30 makes almost half of all draws land in the rejected tail.
  const unsigned long maxima[] = {0, 1, 2, 3, 9, 99, 12345, (1ul << 30), (1ul << 31) - 1};
  // Summed over all cases, so the final check proves the rejection loop actually ran.
  int rejected = 0;
  for (unsigned long max : maxima) {
    for (unsigned seed = 1; seed < 40; ++seed) {
      srandom(seed);
      int draws = 0;
      const long expected = expected_random_at_most(max, &draws);
      rejected += draws - 1;
      // Reseeding replays the same raw draws, so the two versions must agree value for value.
      srandom(seed);
      const long got = random_at_most(max);
      EXPECT_EQ(got, expected);
      EXPECT_GE(got, 0);
      EXPECT_LE(static_cast<unsigned long>(got), max);
      // The next draw is the one after exactly `draws` draws.
      const long next = random();
      srandom(seed);
      for (int i = 0; i < draws; ++i) random();
      EXPECT_EQ(next, random());
    }
  }
  EXPECT_GT(rejected, 0);
}

// For max 0 every draw maps to 0, yet one draw is still consumed: the random() after it equals the
// sequence's second value.
TEST(RandomAtMost, ZeroStillDrawsOnce) {
  srandom(3);
  random();
  const long second = random();
  srandom(3);
  EXPECT_EQ(random_at_most(0), 0);
  EXPECT_EQ(random(), second);
}

// Seeding with srand and reading with random() must give the same first value, so the workload's
// rand() calls advance the same sequence that random_at_most draws from.
TEST(RandomAndRand, ShareOneGenerator) {
  // The workload's draw order only matters because of this.
  srand(11);
  const int a = rand();
  srandom(11);
  EXPECT_EQ(random(), a);
}

// Keys and values are widened to double so int, float and int64 instantiations compare with one
// type.
struct inserted {
  std::vector<double> keys, values;
};

template <class K>
inserted insert_all(int value_cnt, int build_order) {
  inserted r;
  harness::insert_keys<K>(value_cnt, build_order, [&](K k, K v) {
    r.keys.push_back(static_cast<double>(k));
    r.values.push_back(static_cast<double>(v));
  });
  return r;
}

TEST(InsertionOrder, AscendingInsertsEveryKeyWithTenTimesItsValue) {
  auto r = insert_all<int>(50, 0);
  ASSERT_EQ(r.keys.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(r.keys[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(r.values[static_cast<std::size_t>(i)], 10 * i);
  }
}

// Positions are fixed from the last to the first. For n = 4: j = random_at_most(3), p[3] swaps
// with p[j] and is inserted at once; then i = 2, 1, 0. The final i = 0 step still consumes one
// draw.
TEST(InsertionOrder, ShuffleInsertsEachElementAsSoonAsItIsFixed) {
  for (int n : {1, 4, 97}) {
    srandom(1);
    auto r = insert_all<float>(n, 1);
    // Replica of the top-down Fisher-Yates with random_at_most(n-1), ..., random_at_most(0).
    srandom(1);
    std::vector<int> p(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) p[static_cast<std::size_t>(i)] = i;
    std::vector<double> expected;
    for (int i = n - 1; i >= 0; --i) {
      int draws = 0;
      const auto j =
          static_cast<std::size_t>(expected_random_at_most(static_cast<unsigned long>(i), &draws));
      std::swap(p[static_cast<std::size_t>(i)], p[j]);
      expected.push_back(p[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(r.keys, expected);
    for (std::size_t i = 0; i < r.keys.size(); ++i) EXPECT_EQ(r.values[i], 10 * r.keys[i]);
  }
}

// Only orders 0 and 1 insert; 2 and -1 produce no callbacks.
TEST(InsertionOrder, OtherBuildOrdersInsertNothing) {
  EXPECT_TRUE(insert_all<int>(10, 2).keys.empty());
  EXPECT_TRUE(insert_all<int>(10, -1).keys.empty());
}

// The peers' sources: the keys in ascending order or as inserted, and either way the same
// draws, so that the queries drawn next are the same as the B+ tree programs'.
TEST(KeysSource, AscendingOrAsInsertedAfterTheSameDraws) {
  for (int build_order : {0, 1}) {
    // query_cnt 0: only the key draws are under test.
    const run_params p{97, 0, build_order};
    srandom(3);
    harness::sorted_keys_source<std::int64_t> sorted;
    sorted.fill(p);
    // Both sources must leave the generator at the same point, whichever order they store.
    const long next_after_sorted = random();
    srandom(3);
    harness::inserted_keys_source<std::int64_t> as_inserted;
    as_inserted.fill(p);
    EXPECT_EQ(random(), next_after_sorted) << "build_order " << build_order;
    srandom(3);
    const auto order = insert_all<std::int64_t>(97, build_order);
    ASSERT_EQ(as_inserted.keys.size(), 97u);
    for (std::size_t i = 0; i < 97; ++i) {
      EXPECT_EQ(sorted.keys[i], static_cast<std::int64_t>(i));
      EXPECT_EQ(sorted.values[i], static_cast<std::int64_t>(10 * i));
      EXPECT_EQ(static_cast<double>(as_inserted.keys[i]), order.keys[i]);
      EXPECT_EQ(as_inserted.values[i], 10 * as_inserted.keys[i]);
    }
  }
}

// Each query is rand() times m in float, then converted; ints truncate, int64 equals int, and
// reseeding before each call shows one rand() per query.
TEST(Queries, OneRandPerQueryScaledInSinglePrecision) {
  srand(5);
  const auto ints = harness::generate_queries<int>(1000, 500);
  srand(5);
  const auto doubles = harness::generate_queries<double>(1000, 500);
  srand(5);
  const auto int64s = harness::generate_queries<std::int64_t>(1000, 500);
  srand(5);
  // float(2^31 - 1) rounds to 2^31, so the largest draw scales to exactly 1000; that is why the
  // bound is <= 1000.
  const float m = 1000.0f * 0x1p-31f;
  for (std::size_t j = 0; j < 500; ++j) {
    const float q = static_cast<float>(rand()) * m;
    EXPECT_EQ(doubles[j], static_cast<double>(q));
    EXPECT_EQ(ints[j], static_cast<int>(q));
    EXPECT_EQ(int64s[j], ints[j]);
    EXPECT_GE(ints[j], 0);
    EXPECT_LE(ints[j], 1000);
  }
}

TEST(Queries, ZeroKeysGiveZeroQueriesAndFloatsAreFractional) {
  for (float q : harness::generate_queries<float>(0, 50)) EXPECT_EQ(q, 0.0f);
  int fractional = 0;
  // With a range of 1000, most of the 200 float queries are expected to fall between integers.
  for (float q : harness::generate_queries<float>(1000, 200)) fractional += q != std::floor(q);
  EXPECT_GT(fractional, 150);
}

// Keys 0..n-1 with value 10 k.
TEST(Records, SortedKeysWithTenTimesTheValue) {
  const auto records = harness::make_records<double>(5);
  ASSERT_EQ(records.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(records[static_cast<std::size_t>(i)].key, i);
    EXPECT_EQ(records[static_cast<std::size_t>(i)].value, 10 * i);
  }
}

}  // namespace
