// The baseline program run as a user runs it (its refusals are in program_refusals_test.cpp).
#include <gtest/gtest.h>

#include "tests/support/run_program.hpp"

namespace {

using testing_support::is_time_form;
using testing_support::run_program;
using testing_support::usage_text;

TEST(BtreeFindInt, NoArgumentsPrintsUsageThenTheTimeForm) {
  auto r = run_program("btree_find_int", {});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.rfind(usage_text, 0), 0u) << r.out;
  EXPECT_TRUE(is_time_form(r.out.substr(usage_text.size()))) << r.out;
  EXPECT_EQ(r.err, "");
}

struct run_case {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class BtreeFindIntRuns : public ::testing::TestWithParam<run_case> {};

// Every accepted run prints exactly one time value with its comma and no newline.
TEST_P(BtreeFindIntRuns, PrintsOnlyTheTimeForm) {
  auto r = run_program("btree_find_int", GetParam().args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(is_time_form(r.out)) << r.out;
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BtreeFindIntRuns,
    ::testing::Values(run_case{"shuffled",
                               {"value_cnt", "5000", "query_cnt", "3000", "build_order", "1"}},
                      run_case{"empty_batch", {"query_cnt", "0"}},
                      run_case{"empty_tree_still_looks_up", {"build_order", "2"}},
                      run_case{"no_keys", {"value_cnt", "0"}},
                      run_case{"unknown_words_skipped", {"fast", "value_cnt", "7", "please"}},
                      run_case{"text_value_reads_as_zero", {"value_cnt", "many"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BtreeFindInt, TwoRunsRunTogetherOnOneLine) {
  auto a = run_program("btree_find_int", {"query_cnt", "10"});
  auto b = run_program("btree_find_int", {"query_cnt", "10"});
  // Each is one value with its comma and no newline, so the two read "a,b," on one line.
  EXPECT_TRUE(is_time_form(a.out)) << a.out;
  EXPECT_TRUE(is_time_form(b.out)) << b.out;
}

}  // namespace
