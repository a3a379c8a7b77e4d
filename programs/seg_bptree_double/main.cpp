/*
 * Entry point: runs seg_bptree_double through the harness driver with the command line.
 */
#include "programs/seg_bptree_double/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::seg_bptree_double>(argc, argv);
}
