// FAST tree over a random-split binary search tree of doubles; prints the comparison count.
#include "fast/fast_stage.hpp"
#include "harness/driver.hpp"

namespace {

struct program {
  static constexpr const char* name = "fast_randbin_double";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::count;
  using source = harness::binary_tree_source<double, random_split>;
  using layout = fast::fast_stage<source>;
};

}  // namespace

int main(int argc, char** argv) { return harness::run_program<program>(argc, argv); }
