// Baseline: the B+ tree map's own find, one lookup per query.
#include "harness/driver.hpp"

namespace {

struct program {
  static constexpr const char* name = "btree_find_int";
  static constexpr bool usage_line = true;
  static constexpr harness::report_form report = harness::report_form::time;
  using source = harness::btree_map_source<int>;
  using layout = harness::btree_find_stage<source>;
};

}  // namespace

int main(int argc, char** argv) { return harness::run_program<program>(argc, argv); }
