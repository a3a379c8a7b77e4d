// Bad input, program by program: the driver owns the refusals, so one table of program x input
// covers them all. Each is refused before anything is built: nothing on stdout, exactly one line
// on stderr that starts with the program's name (and names the problem), exit status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.hpp"

namespace {

struct refusal_case {
  const char* program;
  std::vector<std::string> args;
  const char* mentions;  // a word the one line must contain; "" when only the form is checked
};

void PrintTo(const refusal_case& c, std::ostream* os) {
  *os << c.program;
  for (const auto& a : c.args) *os << " " << a;
}

class ProgramRefuses : public ::testing::TestWithParam<refusal_case> {};

TEST_P(ProgramRefuses, WithOneLineAndStatusTwo) {
  const auto& c = GetParam();
  const auto r = testing_support::run_program(c.program, c.args);
  EXPECT_TRUE(testing_support::is_refusal(r, c.program));
  EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
}

std::vector<refusal_case> cases() {
  std::vector<refusal_case> all = {
      // The baseline.
      {"btree_find_int", {"query_cnt", "5", "value_cnt"}, "value_cnt"},
      {"btree_find_int", {"query_cnt", "-1"}, "query_cnt"},
      {"btree_find_int", {"build_order"}, "build_order"},
      {"btree_find_int", {"value_cnt", "-5", "build_order", "1"}, "negative"},
      {"btree_find_int", {"value_cnt", "300000000"}, "214748365"},
      // VBP.
      {"vbp_btree_int_stats", {"value_cnt", "0"}, ""},
      {"vbp_btree_int_stats", {"build_order", "2"}, ""},
      {"vbp_btree_int_omp", {"value_cnt", "0"}, ""},
      {"vbp_btree_int_omp", {"build_order", "2"}, ""},
      {"vbp_btree_int_omp", {"query_cnt", "-3"}, ""},
      {"vbp_balbin_double_omp", {"value_cnt", "0"}, ""},
      {"vbp_randbin_float_omp", {"value_cnt", "-4"}, ""},
      {"vbp_balbin_int_omp", {"query_cnt", "-1"}, ""},
      {"vbp_balbin_double_seq", {"value_cnt", "0"}, ""},
      {"vbp_randbin_int_seq", {"value_cnt", "words"}, ""},
      // Gather.
      {"gather_randbin_int_omp", {"value_cnt", "10001"}, "capacity of 10000"},
      {"gather_balbin_int_omp", {"value_cnt", "1000001"}, "capacity of 1000000"},
      {"gather_bptree_double_omp", {"value_cnt", "0"}, "value_cnt 0"},
      {"gather_bptree_double_omp", {"build_order", "2"}, "build_order 2"},
      {"gather_balbin_int_omp", {"value_cnt", "-3"}, "negative"},
      // Seg: an empty source tree leaves the search nothing to answer with.
      {"seg_bptree_double", {"value_cnt", "0"}, ""},
      {"seg_bptree_double", {"build_order", "2"}, ""},
      {"seg_btree_float", {"value_cnt", "0"}, ""},
      {"seg_btree_float", {"build_order", "2"}, ""},
      // FAST.
      {"fast_randbin_double", {"value_cnt", "16384"}, ""},
      {"fast_randbin_double", {"value_cnt", "0"}, ""},
      {"fast_randbin_double", {"value_cnt", "-5"}, ""},
      {"fast_randbin_double", {"query_cnt", "-1"}, ""},
  };
  // The peers, each with the same inputs.
  for (const char* peer :
       {"peer_sorted_array_int", "peer_std_map_int", "peer_absl_btree_int", "peer_eytzinger_int",
        "peer_static_btree_int", "peer_sorted_array_float", "peer_eytzinger_float",
        "peer_static_btree_float", "peer_sorted_array_double", "peer_eytzinger_double",
        "peer_static_btree_double", "peer_sorted_array_int64", "peer_eytzinger_int64",
        "peer_static_btree_int64"}) {
    const std::vector<refusal_case> peer_cases = {
        {peer, {"value_cnt", "0"}, "value_cnt 0"}, {peer, {"build_order", "2"}, "build_order 2"},
        {peer, {"query_cnt", "-5"}, "negative"},   {peer, {"value_cnt", "300000000"}, "above"},
        {peer, {"value_cnt"}, "needs a value"},
    };
    all.insert(all.end(), peer_cases.begin(), peer_cases.end());
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramRefuses, ::testing::ValuesIn(cases()), [](const auto& info) {
  return std::string(info.param.program) + "_" + std::to_string(info.index);
});

}  // namespace
