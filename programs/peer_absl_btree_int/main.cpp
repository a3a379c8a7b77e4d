/*
 * Entry point: the harness driver runs peer_absl_btree_int; its return is the exit status.
 */
#include "programs/peer_absl_btree_int/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::peer_absl_btree_int>(argc, argv);
}
