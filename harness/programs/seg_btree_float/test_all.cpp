// Seg tree held in the B+ tree map's seg_layout member, float keys (k = 5); reports the search
// time.
#include "harness/driver.hpp"
#include "seg/seg_stage.hpp"

namespace {

struct program {
  static constexpr const char* name = "seg_btree_float";
  static constexpr bool usage_line = true;
  static constexpr harness::report_form report = harness::report_form::time;
  using source = harness::btree_map_source<float, seg_layouts>;
  using layout = seg_stage<source, false>;
};

}  // namespace

int main(int argc, char** argv) { return harness::run_program<program>(argc, argv); }
