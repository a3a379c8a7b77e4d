/*
 * Entry point: the harness driver runs peer_static_btree_float; its result becomes the exit
 * status.
 */
#include "programs/peer_static_btree_float/program.hpp"

int main(int argc, char** argv) {
  return harness::run_program<programs::peer_static_btree_float>(argc, argv);
}
