/*
 * Entry point: runs gather_bptree_double_omp through the harness driver with the command line.
 */
#include "programs/gather_bptree_double_omp/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::gather_bptree_double_omp>(argc, argv);
}
