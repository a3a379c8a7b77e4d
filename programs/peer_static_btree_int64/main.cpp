/*
 * Entry point: hands the command line to the harness driver for peer_static_btree_int64.
 */
#include "programs/peer_static_btree_int64/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::peer_static_btree_int64>(argc, argv);
}
