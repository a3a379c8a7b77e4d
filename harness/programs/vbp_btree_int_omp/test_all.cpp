// VBP layout over the B+ tree map, searched by 8 threads in batches of 512 queries.
#include "harness/driver.hpp"
#include "vbp/vbp_programs.hpp"

namespace {

struct program {
  static constexpr const char* name = "vbp_btree_int_omp";
  static constexpr bool usage_line = true;
  static constexpr harness::report_form report = harness::report_form::time;
  using layout = vbp::btree_stage<vbp::btree_int_omp>;
  using source = layout::source_type;
};

}  // namespace

int main(int argc, char** argv) { return harness::run_program<program>(argc, argv); }
