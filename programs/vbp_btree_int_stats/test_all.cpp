/*
 * Entry point: hands argc and argv to the harness driver for vbp_btree_int_stats.
 */
#include "programs/vbp_btree_int_stats/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::vbp_btree_int_stats>(argc, argv);
}
