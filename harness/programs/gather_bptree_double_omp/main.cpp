// The gather layout copied from the classic B+ tree, double keys, searched by 4 threads.
#include "gather/gather_stage.hpp"

namespace {

struct program {
  static constexpr const char* name = "gather_bptree_double_omp";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::time;
  using layout = gather_bptree_stage<double, gather_bptree_double_shape>;
  using source = layout::source_type;
};

}  // namespace

int main(int argc, char** argv) { return harness::run_program<program>(argc, argv); }
