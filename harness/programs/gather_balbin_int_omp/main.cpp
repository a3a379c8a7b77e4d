// The single-node gather layout of a balanced binary tree, int keys, searched by 8 threads.
#include "gather/gather_stage.hpp"

namespace {

struct program {
  static constexpr const char* name = "gather_balbin_int_omp";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using layout = gather_binary_stage<int, median_split, gather_balbin_int_shape>;
  using source = layout::source_type;
};

}  // namespace

int main(int argc, char** argv) { return harness::run_program<program>(argc, argv); }
