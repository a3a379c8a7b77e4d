// The two seg programs run as a user runs them.
#include <gtest/gtest.h>

#include "tests/support/run_program.hpp"

namespace {

using testing_support::is_count_form;
using testing_support::is_time_form;
using testing_support::run_program;
using testing_support::usage_text;

struct count_case {
  const char* name;
  std::vector<std::string> args;
  const char* out;
};

void PrintTo(const count_case& c, std::ostream* os) { *os << c.name; }

class SegBptreeDouble : public ::testing::TestWithParam<count_case> {};

// The count form is the whole output: no usage line, one integer line.
TEST_P(SegBptreeDouble, PrintsTheComparisonCount) {
  auto r = run_program("seg_bptree_double", GetParam().args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegBptreeDouble,
    ::testing::Values(
        // One leaf of 100 keys, k-ary height 5.
        count_case{"defaults", {}, "500\n"}, count_case{"empty_batch", {"query_cnt", "0"}, "0\n"},
        count_case{"one_key", {"value_cnt", "1", "query_cnt", "7"}, "7\n"},
        // Two keys fill one k-ary leaf, so an empty top is added: two comparisons a query.
        count_case{"two_keys_get_an_empty_top", {"value_cnt", "2", "query_cnt", "9"}, "18\n"},
        // A one-key root (height 1) over leaves of 127 and 128 keys (height 5).
        count_case{"two_levels", {"query_cnt", "1000", "value_cnt", "255"}, "6000\n"},
        count_case{"two_levels_shuffled",
                   {"value_cnt", "255", "build_order", "1", "query_cnt", "1000"},
                   "6000\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SegBptreeDoubleRuns, LargeShuffledRunIsRepeatable) {
  const std::vector<std::string> args = {"value_cnt", "100000",      "query_cnt",
                                         "20000",     "build_order", "1"};
  auto a = run_program("seg_bptree_double", args);
  auto b = run_program("seg_bptree_double", args);
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_TRUE(is_count_form(a.out)) << a.out;
  EXPECT_NE(a.out, "0\n");
  EXPECT_EQ(a.out, b.out);
}

TEST(SegBtreeFloat, NoArgumentsPrintsUsageThenTheTimeForm) {
  auto r = run_program("seg_btree_float", {});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.rfind(usage_text, 0), 0u) << r.out;
  EXPECT_TRUE(is_time_form(r.out.substr(usage_text.size()))) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(SegBtreeFloat, RunsWithArgumentsPrintOnlyTheTimeForm) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"value_cnt", "50000", "query_cnt", "20000", "build_order", "1"},
           {"query_cnt", "0"},
           {"value_cnt", "1"}}) {
    auto r = run_program("seg_btree_float", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_time_form(r.out)) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
