// The three gather programs run as a user runs them: the time form, and the inputs they refuse.
#include <gtest/gtest.h>

#include "tests/support/run_program.hpp"

namespace {

using testing_support::is_time_form;
using testing_support::run_program;

struct run_case {
  const char* program;
  std::vector<std::string> args;
};

std::string case_name(const run_case& c, std::size_t index) {
  return std::string(c.program) + "_" + std::to_string(index);
}

class GatherProgramRuns : public ::testing::TestWithParam<run_case> {};

// No usage line, one time value with its comma, no newline, nothing on stderr.
TEST_P(GatherProgramRuns, PrintOnlyTheTimeForm) {
  auto r = run_program(GetParam().program, GetParam().args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(is_time_form(r.out)) << r.out;
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GatherProgramRuns,
    ::testing::Values(
        run_case{"gather_bptree_double_omp", {}},
        run_case{"gather_bptree_double_omp", {"value_cnt", "70000", "query_cnt", "20001"}},
        run_case{"gather_bptree_double_omp", {"value_cnt", "5000", "build_order", "1"}},
        run_case{"gather_bptree_double_omp", {"query_cnt", "3"}},  // fewer than the threads
        run_case{"gather_randbin_int_omp", {}},
        run_case{"gather_randbin_int_omp", {"value_cnt", "10000", "query_cnt", "5001"}},
        run_case{"gather_randbin_int_omp", {"value_cnt", "1", "build_order", "7"}},
        run_case{"gather_balbin_int_omp", {}},
        run_case{"gather_balbin_int_omp", {"value_cnt", "1000000", "query_cnt", "100003"}},
        run_case{"gather_balbin_int_omp", {"query_cnt", "0"}}),
    [](const auto& info) { return case_name(info.param, info.index); });

TEST(GatherPrograms, TwoRunsRunTogetherOnOneLine) {
  auto a = run_program("gather_randbin_int_omp", {"query_cnt", "10"});
  auto b = run_program("gather_randbin_int_omp", {"query_cnt", "10"});
  // Each is one value with its comma and no newline, so the two read "a,b," on one line.
  EXPECT_TRUE(is_time_form(a.out)) << a.out;
  EXPECT_TRUE(is_time_form(b.out)) << b.out;
}

// The batches' own copies of 20 million queries do not fit under 800 MB beside the queries and
// the result array, so an allocation fails on a worker thread of the search. That must end the
// run like any other out-of-memory: one line, exit status 1, never an abort.
TEST(GatherPrograms, OutOfMemoryInsideTheParallelSearchIsOneLineAndStatusOne) {
  if (!testing_support::address_space_limits_work) GTEST_SKIP() << "sanitizer build";
  auto r = run_program("gather_bptree_double_omp", {"value_cnt", "100000", "query_cnt", "20000000"},
                       800ull << 20);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "gather_bptree_double_omp: error: out of memory while searching\n");
}

}  // namespace
