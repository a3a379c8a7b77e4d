/*
 * Entry point: the harness driver runs btree_find_int; its result becomes the exit status.
 */
#include "programs/btree_find_int/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::btree_find_int>(argc, argv);
}
