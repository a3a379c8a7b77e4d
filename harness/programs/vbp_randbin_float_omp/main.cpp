// VBP layout over a random-split binary tree of floats, searched by 2 threads.
#include "harness/driver.hpp"
#include "vbp/vbp_programs.hpp"

namespace {

struct program {
  static constexpr const char* name = "vbp_randbin_float_omp";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using layout = vbp::binary_stage<vbp::randbin_float_omp, random_split>;
  using source = layout::source_type;
};

}  // namespace

int main(int argc, char** argv) { return harness::run_program<program>(argc, argv); }
