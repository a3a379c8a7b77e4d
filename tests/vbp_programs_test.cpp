// The seven VBP programs run as a user runs them: output forms, determinism of the count, and
// the refusals of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.hpp"

namespace {

using testing_support::run_program;
using testing_support::usage_text;

const auto time_form = testing_support::is_time_form;
const auto count_form = testing_support::is_count_form;

TEST(VbpBtreeIntStats, NoArgumentsPrintsUsageThenTheStatistics) {
  auto r = run_program("vbp_btree_int_stats", {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, usage_text + "branching factor: 32\ntree height: 2\naverage key count:15\n");
  EXPECT_EQ(r.err, "");
}

TEST(VbpBtreeIntStats, ShuffledTreeStatistics) {
  auto r = run_program("vbp_btree_int_stats", {"value_cnt", "31", "build_order", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "branching factor: 32\ntree height: 1\naverage key count:31\n");
}

TEST(VbpBtreeIntOmp, NoArgumentsPrintsUsageThenTheTimeForm) {
  auto r = run_program("vbp_btree_int_omp", {});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.rfind(usage_text, 0), 0u) << r.out;
  EXPECT_TRUE(time_form(r.out.substr(usage_text.size()))) << r.out;
  EXPECT_EQ(r.err, "");
}

struct run_case {
  const char* program;
  std::vector<std::string> args;
  bool (*form)(const std::string&);
};

class VbpProgramRuns : public ::testing::TestWithParam<run_case> {};

TEST_P(VbpProgramRuns, PrintOnlyTheirReport) {
  auto r = run_program(GetParam().program, GetParam().args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(GetParam().form(r.out)) << r.out;
  EXPECT_EQ(r.err, "");
}

const std::vector<std::string> no_args;
const std::vector<std::string> bigger = {"value_cnt", "20000",       "query_cnt",
                                         "5000",      "build_order", "1"};
const std::vector<std::string> ignored_order = {"value_cnt", "1000", "build_order", "2"};

INSTANTIATE_TEST_SUITE_P(
    Cases, VbpProgramRuns,
    ::testing::Values(run_case{"vbp_btree_int_omp", bigger, time_form},
                      run_case{"vbp_btree_int_omp", {"query_cnt", "0"}, time_form},
                      run_case{"vbp_balbin_double_omp", no_args, time_form},
                      run_case{"vbp_balbin_double_omp", bigger, time_form},
                      run_case{"vbp_randbin_float_omp", no_args, time_form},
                      run_case{"vbp_randbin_float_omp", bigger, time_form},
                      run_case{"vbp_balbin_int_omp", no_args, time_form},
                      run_case{"vbp_balbin_int_omp", ignored_order, time_form},
                      run_case{"vbp_balbin_double_seq", no_args, count_form},
                      run_case{"vbp_balbin_double_seq", ignored_order, count_form},
                      run_case{"vbp_randbin_int_seq", no_args, time_form},
                      run_case{"vbp_randbin_int_seq", bigger, time_form}));

// The count is the kernel steps of the whole search: worked out by hand for a few runs (see the
// search tests for the rule), and identical across runs with the same arguments.
TEST(VbpBalbinDoubleSeq, CountForm) {
  struct count_case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<count_case> cases = {
      {{"value_cnt", "1", "query_cnt", "8"}, "8\n"},     // one key: one step per batch
      {{"value_cnt", "7", "query_cnt", "16"}, "24\n"},   // one node of 3 levels, 2 queries
      {{"value_cnt", "255", "query_cnt", "8"}, "64\n"},  // one page of 3 + 3 + 2 levels
      {{"value_cnt", "256", "query_cnt", "8"}, "72\n"},  // and a one-key leaf page
      {{"value_cnt", "100", "query_cnt", "7"}, "0\n"},   // batches of 0 queries
      {{"query_cnt", "0"}, "0\n"},
  };
  for (const auto& c : cases) {
    auto r = run_program("vbp_balbin_double_seq", c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
  auto a = run_program("vbp_balbin_double_seq", bigger);
  auto b = run_program("vbp_balbin_double_seq", bigger);
  EXPECT_TRUE(count_form(a.out)) << a.out;
  EXPECT_EQ(a.out, b.out);
}

// Every thread of the parallel search holds a task pool sized by the page count; eight of them
// for 4 million keys do not fit under 500 MB beside the tree and its layout, so allocations fail
// on worker threads. That must end the run like any other out-of-memory: one line, exit status
// 1, never an abort.
TEST(VbpBtreeIntOmp, OutOfMemoryInsideTheParallelSearchIsOneLineAndStatusOne) {
  if (!testing_support::address_space_limits_work) GTEST_SKIP() << "sanitizer build";
  auto r =
      run_program("vbp_btree_int_omp", {"value_cnt", "4000000", "query_cnt", "4096"}, 500ull << 20);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vbp_btree_int_omp: error: out of memory while searching\n");
}

// A layout above the machine's memory is refused with its figures, at once, within a 4 GiB
// address space: one line, exit status 1.
void expect_refused_at_once(const char* program, const char* value_cnt) {
  const auto start = std::chrono::steady_clock::now();
  auto r = run_program(program, {"value_cnt", value_cnt, "query_cnt", "1"}, 4ull << 30);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1) << program;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(std::string(program) + ": error: the layout needs ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" bytes; this machine has "), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_LT(took.count(), 10.0) << program;
}

// 2^24 keys in 8-bit pages: four page levels, 66 GiB, refused when the layout build starts.
TEST(VbpPrograms, LayoutLargerThanTheMachineIsRefused) {
  if (!testing_support::address_space_limits_work) GTEST_SKIP() << "sanitizer build";
  expect_refused_at_once("vbp_balbin_double_omp", "16777216");
  expect_refused_at_once("vbp_balbin_double_seq", "16777216");
}

// 2 x 10^8 keys in 9-bit pages: four page levels, 526 GiB, and a source tree that alone
// overruns the 4 GiB: the stage sizes its layout from value_cnt, so the driver refuses it
// before building the source tree.
TEST(VbpPrograms, LayoutLargerThanTheMachineIsRefusedBeforeTheSourceTree) {
  if (!testing_support::address_space_limits_work) GTEST_SKIP() << "sanitizer build";
  expect_refused_at_once("vbp_randbin_int_seq", "200000000");
}

}  // namespace
