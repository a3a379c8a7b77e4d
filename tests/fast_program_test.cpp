// fast_randbin_double run as a user runs it: the count line, and the inputs it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.hpp"

namespace {

using testing_support::run_program;

struct count_case {
  std::vector<std::string> args;
  std::string out;  // every query costs eight comparisons
};

class FastProgramCounts : public ::testing::TestWithParam<count_case> {};

TEST_P(FastProgramCounts, PrintOnlyTheCountLine) {
  const auto r = run_program("fast_randbin_double", GetParam().args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FastProgramCounts,
    ::testing::Values(count_case{{}, "800\n"},  // no usage line in this program
                      count_case{{"query_cnt", "0"}, "0\n"},
                      count_case{{"value_cnt", "1", "query_cnt", "3"}, "24\n"},
                      count_case{{"value_cnt", "16383", "query_cnt", "100000"}, "800000\n"},
                      count_case{{"build_order", "7", "value_cnt", "50"}, "800\n"}));

}  // namespace
