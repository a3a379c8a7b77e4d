// VBP layout over a balanced binary tree of doubles, 8 sequential batches; the search prints its
// kernel step count.
#include "harness/driver.hpp"
#include "vbp/vbp_programs.hpp"

namespace {

struct program {
  static constexpr const char* name = "vbp_balbin_double_seq";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::count;
  using layout = vbp::binary_stage<vbp::balbin_double_seq, median_split>;
  using source = layout::source_type;
};

}  // namespace

int main(int argc, char** argv) { return harness::run_program<program>(argc, argv); }
