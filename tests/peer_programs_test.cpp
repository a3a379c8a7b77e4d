// The peer programs run as a user runs them: the time form and the inputs they refuse; and
// every program of the suite, peers included, in a verified run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "tests/support/run_program.hpp"

namespace {

using testing_support::is_refusal;
using testing_support::is_time_form;
using testing_support::run_program;

// The peer programs with the most keys their key type allows: 2^24 + 1 for float (the keys
// 0 .. n - 1 must be distinct floats), else the count whose values 10 x key fit in 32 bits.
struct peer_program {
  const char* name;
  const char* most_keys;
};

const peer_program peer_programs[] = {
    {"peer_sorted_array_int", "214748365"},    {"peer_std_map_int", "214748365"},
    {"peer_absl_btree_int", "214748365"},      {"peer_eytzinger_int", "214748365"},
    {"peer_static_btree_int", "214748365"},    {"peer_sorted_array_float", "16777217"},
    {"peer_eytzinger_float", "16777217"},      {"peer_static_btree_float", "16777217"},
    {"peer_sorted_array_double", "214748365"}, {"peer_eytzinger_double", "214748365"},
    {"peer_static_btree_double", "214748365"}, {"peer_sorted_array_int64", "214748365"},
    {"peer_eytzinger_int64", "214748365"},     {"peer_static_btree_int64", "214748365"}};

// The program's name in the test names.
void PrintTo(const peer_program& p, std::ostream* os) { *os << p.name; }

std::string one_above(const char* count) { return std::to_string(std::stol(count) + 1); }

struct run_case {
  std::vector<std::string> args;
};

class PeerProgramRuns : public ::testing::TestWithParam<std::tuple<peer_program, run_case>> {};

// No usage line, one time value with its comma, no newline, nothing on stderr.
TEST_P(PeerProgramRuns, PrintOnlyTheTimeForm) {
  const auto& [program, c] = GetParam();
  auto r = run_program(program.name, c.args);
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

// One key more than the key type allows is refused before anything is built, naming the limit;
// the limit itself runs.
class PeerProgramKeyLimit : public ::testing::TestWithParam<peer_program> {};

TEST_P(PeerProgramKeyLimit, RefusesOneKeyAboveIt) {
  const auto& program = GetParam();
  auto r = run_program(program.name, {"value_cnt", one_above(program.most_keys), "query_cnt", "1"});
  EXPECT_TRUE(is_refusal(r, program.name));
  EXPECT_NE(r.err.find(std::string("above ") + program.most_keys), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerProgramKeyLimit, ::testing::ValuesIn(peer_programs));

// The float cap itself is a run: 2^24 + 1 distinct keys, every answer right.
TEST(PeerFloatCap, FloatPeersRunAtIt) {
  setenv("SUITE_VERIFY", "1", 1);
  for (const char* program : {"peer_eytzinger_float", "peer_static_btree_float"}) {
    auto r = run_program(program, {"value_cnt", "16777217", "query_cnt", "100000"});
    EXPECT_EQ(r.status, 0) << program << ": " << r.err;
    EXPECT_TRUE(is_time_form(r.out)) << r.out;
  }
  unsetenv("SUITE_VERIFY");
}

// Every program checks its own answers when asked, and finds them right.
class VerifiedRun : public ::testing::TestWithParam<const char*> {};

TEST_P(VerifiedRun, FindsEveryAnswerRight) {
  setenv("SUITE_VERIFY", "1", 1);
  auto r = run_program(GetParam(), {"value_cnt", "5003", "query_cnt", "30011", "build_order", "1"});
  unsetenv("SUITE_VERIFY");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind(std::string(GetParam()) + ": checked ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" answers: all right\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
}

INSTANTIATE_TEST_SUITE_P(
    AllPrograms, VerifiedRun,
    ::testing::Values("btree_find_int", "vbp_btree_int_omp", "vbp_btree_int_stats",
                      "seg_btree_float", "vbp_balbin_double_omp", "vbp_randbin_float_omp",
                      "vbp_balbin_int_omp", "vbp_balbin_double_seq", "vbp_randbin_int_seq",
                      "gather_bptree_double_omp", "gather_randbin_int_omp", "gather_balbin_int_omp",
                      "seg_bptree_double", "fast_randbin_double", "peer_sorted_array_int",
                      "peer_std_map_int", "peer_absl_btree_int", "peer_eytzinger_int",
                      "peer_static_btree_int", "peer_sorted_array_float", "peer_eytzinger_float",
                      "peer_static_btree_float", "peer_sorted_array_double",
                      "peer_eytzinger_double", "peer_static_btree_double",
                      "peer_sorted_array_int64", "peer_eytzinger_int64",
                      "peer_static_btree_int64"));

}  // namespace
