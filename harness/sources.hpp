// Source-tree stages of the driver: how each kind of source tree is constructed and filled from
// the workload. A layout stage receives the filled source and reads its root.
#pragma once

#include <vector>

#include "harness/command_line.hpp"
#include "harness/workload.hpp"
#include "trees/binary_tree.hpp"
#include "trees/btree.hpp"
#include "trees/classic_bptree.hpp"

namespace harness {

// The B+ tree map; Layouts chooses the types of its embedded layout members.
template <class K, class Layouts = no_layouts>
struct btree_map_source {
  using key_type = K;
  using tree_type = btree<K, K, Layouts>;
  static constexpr bool uses_build_order = true;

  tree_type tree;

  void fill(const run_params& p) {
    insert_keys<K>(p.value_cnt, p.build_order, [this](K key, K value) { tree.insert(key, value); });
  }
  typename tree_type::node* root() const { return tree.root; }
};

// The classic order-255 B+ tree.
template <class K>
struct classic_bptree_source {
  using key_type = K;
  static constexpr bool uses_build_order = true;

  node<K>* tree_root = nullptr;

  void fill(const run_params& p) {
    insert_keys<K>(p.value_cnt, p.build_order,
                   [this](K key, K value) { tree_root = insert(tree_root, key, value); });
  }
  node<K>* root() const { return tree_root; }
};

// A binary search tree over the sorted records, with the median or the random split rule.
// build_order is read and ignored.
template <class K, class Rule>
struct binary_tree_source {
  using key_type = K;
  static constexpr bool uses_build_order = false;

  std::vector<record<K, K>> records;  // the tree points into it: it must stay in place
  binary_node<K>* tree_root = nullptr;

  void fill(const run_params& p) {
    records = make_records<K>(p.value_cnt);
    if (p.value_cnt > 0) tree_root = build_binary_tree<Rule>(records.data(), 0, p.value_cnt);
  }
  binary_node<K>* root() const { return tree_root; }
};

}  // namespace harness
