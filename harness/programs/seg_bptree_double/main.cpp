// Seg tree over the classic B+ tree, double keys (k = 3); reports the vector comparisons made.
#include "harness/driver.hpp"
#include "seg/seg_stage.hpp"

namespace {

struct program {
  static constexpr const char* name = "seg_bptree_double";
  static constexpr bool usage_line = false;
  static constexpr harness::report_form report = harness::report_form::count;
  using source = harness::classic_bptree_source<double>;
  using layout = seg_stage<source, true>;
};

}  // namespace

int main(int argc, char** argv) { return harness::run_program<program>(argc, argv); }
