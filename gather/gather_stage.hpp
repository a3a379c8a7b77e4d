// The gather layout as a stage of the shared driver, and the node shapes of its three programs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gather/gather_tree.hpp"
#include "harness/sources.hpp"
#include "harness/stage.hpp"

// gather_bptree_double_omp: one node per classic B+ tree node (254 keys, 255 children).
struct gather_bptree_double_shape {
  using count_type = std::int32_t;
  using target_type = std::int32_t;
  static constexpr int capacity = 254;
  static constexpr int threads = 4;
  static constexpr int stack_slots = 255;
};

// The two programs over binary trees keep every key in one node.
template <int Capacity, int Threads>
struct gather_single_node_shape {
  using count_type = std::int64_t;
  using target_type = std::int64_t;
  static constexpr int capacity = Capacity;
  static constexpr int threads = Threads;
  static constexpr int stack_slots = 1024;
};

using gather_randbin_int_shape = gather_single_node_shape<10000, 2>;
using gather_balbin_int_shape = gather_single_node_shape<1000000, 8>;

// What both stages share: the layout object of the driver and its search.
template <class K, class Tree>
struct gather_stage_base : harness::pair_per_query<K, typename Tree::result_type, Tree> {
  using result_type = typename Tree::result_type;  // pairs grouped by leaf task
  // The search runs one batch per thread: n / threads queries each, the rest unanswered.
  static constexpr int threads = Tree::shape::threads;
  static constexpr int batch = Tree::shape::threads;
  static constexpr const char* kind = "layout";
  static constexpr const char* layout_name = "gather";
  static constexpr bool copies_queries = true;  // before its team starts
  static constexpr bool needs_keys = true;

  Tree tree{};

  // The query vector goes in by copy, inside the timed interval.
  template <class Source>
  std::int64_t search(Source&, std::span<const K> queries, result_type* results) {
    tree.gather_search(std::vector<K>(queries.begin(), queries.end()), results);
    return 0;
  }
  template <class Source>
  std::size_t memory_bytes(const Source&) const {
    return tree.memory_bytes();
  }
};

// Over the classic B+ tree: the layout copies the tree node for node.
template <class K, class Shape>
struct gather_bptree_stage
    : gather_stage_base<K, gather_tree<node<K>, node<K>, node<K>, K, K, Shape>> {
  using source_type = harness::classic_bptree_source<K>;
  static constexpr long capacity = harness::max_value_cnt;

  void build(source_type& source, const harness::run_params&) {
    this->tree.gather_transform_tree(source.root());
  }
};

// Over a binary search tree: one node holds all keys, so the node's capacity bounds value_cnt.
template <class K, class Rule, class Shape>
struct gather_binary_stage
    : gather_stage_base<K,
                        gather_tree<binary_node<K>, binary_node<K>, binary_node<K>, K, K, Shape>> {
  using source_type = harness::binary_tree_source<K, Rule>;
  static constexpr long capacity = Shape::capacity;
  static constexpr const char* capacity_reason = "one gather node holds every key";

  void build(source_type& source, const harness::run_params& p) {
    gather_build_single_node(this->tree, source.root(), p.value_cnt);
  }
};
