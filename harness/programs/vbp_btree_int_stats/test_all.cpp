// VBP layout over the B+ tree map; the build prints the layout's statistics.
#include "harness/driver.hpp"
#include "vbp/vbp_programs.hpp"

namespace {

struct program {
  static constexpr const char* name = "vbp_btree_int_stats";
  static constexpr bool usage_line = true;
  static constexpr harness::report_form report = harness::report_form::statistics;
  using layout = vbp::btree_stage<vbp::btree_int_stats>;
  using source = layout::source_type;
};

}  // namespace

int main(int argc, char** argv) { return harness::run_program<program>(argc, argv); }
