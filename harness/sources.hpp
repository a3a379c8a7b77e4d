// Source-tree stages of the driver: how each kind of source tree is constructed, filled from
// the workload and released. A layout stage receives the filled source and reads its root.
#pragma once

#include <span>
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
  static constexpr const char* name = "B+ tree map";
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
  static constexpr const char* name = "classic B+ tree";
  static constexpr bool uses_build_order = true;

  node<K>* tree_root = nullptr;

  classic_bptree_source() = default;
  classic_bptree_source(const classic_bptree_source&) = delete;
  classic_bptree_source& operator=(const classic_bptree_source&) = delete;
  ~classic_bptree_source() { destroy_tree(tree_root); }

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
  static constexpr const char* name = Rule::tree_name;
  static constexpr bool uses_build_order = false;

  std::vector<record<K, K>> records;  // the tree points into it: it must stay in place
  binary_node<K>* tree_root = nullptr;

  binary_tree_source() = default;
  binary_tree_source(const binary_tree_source&) = delete;
  binary_tree_source& operator=(const binary_tree_source&) = delete;
  ~binary_tree_source() { destroy_binary_tree(tree_root); }

  void fill(const run_params& p) {
    records = make_records<K>(p.value_cnt);
    if (p.value_cnt > 0) tree_root = build_binary_tree<Rule>(records.data(), 0, p.value_cnt);
  }
  binary_node<K>* root() const { return tree_root; }
};

// The keys and values in ascending key order, for layouts built from a sorted array (the
// peers). The insertion order is drawn as in the B+ tree programs, so that the queries that
// follow are the same draws.
template <class K>
struct sorted_keys_source {
  using key_type = K;
  static constexpr const char* name = "sorted keys";
  static constexpr bool uses_build_order = true;

  std::vector<K> keys, values;

  void fill(const run_params& p) {
    if (p.build_order != 0 && p.build_order != 1) return;
    keys.resize(static_cast<std::size_t>(p.value_cnt));
    values.resize(keys.size());
    insert_keys<K>(p.value_cnt, p.build_order, [this](K key, K value) {
      const auto i = static_cast<std::size_t>(key);  // keys are 0 .. value_cnt - 1
      keys[i] = key;
      values[i] = value;
    });
  }
};

}  // namespace harness
