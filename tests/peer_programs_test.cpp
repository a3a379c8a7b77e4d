// The peer programs run as a user runs them: the time form and the inputs they refuse; and
// every program of the suite, peers included, in a verified run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/run_program.hpp"

namespace {

using testing_support::is_time_form;
using testing_support::run_program;

const char* const peer_programs[] = {"peer_sorted_array_int", "peer_std_map_int",
                                     "peer_eytzinger_int", "peer_static_btree_int"};

struct run_case {
  std::vector<std::string> args;
};

class PeerProgramRuns : public ::testing::TestWithParam<std::tuple<const char*, run_case>> {};

// No usage line, one time value with its comma, no newline, nothing on stderr.
TEST_P(PeerProgramRuns, PrintOnlyTheTimeForm) {
  const auto& [program, c] = GetParam();
  auto r = run_program(program, c.args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(is_time_form(r.out)) << r.out;
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerProgramRuns,
    ::testing::Combine(::testing::ValuesIn(peer_programs),
                       ::testing::Values(run_case{{}}, run_case{{"query_cnt", "0"}},
                                         run_case{{"value_cnt", "1", "query_cnt", "17"}},
                                         run_case{{"value_cnt", "70001", "query_cnt", "20003",
                                                   "build_order", "1"}})));

// Every program checks its own answers when asked, and finds them right.
class VerifiedRun : public ::testing::TestWithParam<const char*> {};

TEST_P(VerifiedRun, FindsEveryAnswerRight) {
  setenv("SUITE_VERIFY", "1", 1);
  auto r = run_program(GetParam(), {"value_cnt", "5003", "query_cnt", "30011", "build_order", "1"});
  unsetenv("SUITE_VERIFY");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    AllPrograms, VerifiedRun,
    ::testing::Values("btree_find_int", "vbp_btree_int_omp", "vbp_btree_int_stats",
                      "seg_btree_float", "vbp_balbin_double_omp", "vbp_randbin_float_omp",
                      "vbp_balbin_int_omp", "vbp_balbin_double_seq", "vbp_randbin_int_seq",
                      "gather_bptree_double_omp", "gather_randbin_int_omp", "gather_balbin_int_omp",
                      "seg_bptree_double", "fast_randbin_double", "peer_sorted_array_int",
                      "peer_std_map_int", "peer_eytzinger_int", "peer_static_btree_int"));

}  // namespace
