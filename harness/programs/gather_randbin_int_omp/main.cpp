// The single-node gather layout of a random-split binary tree, int keys, searched by 2 threads.
#include "gather/gather_stage.hpp"

namespace {

struct program {
  static constexpr const char* name = "gather_randbin_int_omp";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using layout = gather_binary_stage<int, random_split, gather_randbin_int_shape>;
  using source = layout::source_type;
};

}  // namespace

int main(int argc, char** argv) { return harness::run_program<program>(argc, argv); }
