// Shared helpers of the VBP tests: hand-made B+ trees, the closed-form slot arrangement of a page,
// and configurations that differ from the programs' only in their threading.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "trees/btree.hpp"
#include "trees/sentinel.hpp"
#include "vbp/vbp_binary_build.hpp"
#include "vbp/vbp_programs.hpp"
#include "vbp/vbp_tree.hpp"

namespace vbp_testing {

using nodes = btree_nodes<int, int>;
using bp_node = nodes::node;
using bp_inner = nodes::inner_node;
using bp_leaf = nodes::leaf_node;

template <class C>
using bplus_layout = vbp::vbp_tree<bp_node, bp_inner, bp_leaf, int, int, C>;

template <class C>
using binary_layout =
    vbp::vbp_tree<binary_node<typename C::key_type>, binary_node<typename C::key_type>,
                  binary_node<typename C::key_type>, typename C::key_type, typename C::key_type, C>;

// Program configurations with the other threading mode, so that every kernel runs both ways:
// the programs' own kernels and numbers, only the threading changed.
template <class Program>
using sequential_of =
    vbp::config<typename Program::kernel, vbp::with_threads(Program::numbers, 0, 0)>;
template <class Program>
using parallel_of =
    vbp::config<typename Program::kernel, vbp::with_threads(Program::numbers, 2, 128)>;

using btree_int_omp_sequential = sequential_of<vbp::btree_int_omp>;
using btree_int_stats_parallel = parallel_of<vbp::btree_int_stats>;
using balbin_int_sequential = sequential_of<vbp::balbin_int_omp>;
using randbin_float_sequential = sequential_of<vbp::randbin_float_omp>;
using randbin_int_parallel = parallel_of<vbp::randbin_int_seq>;

// A B+ tree built bottom-up from sorted keys: leaves of leaf_keys keys (the last may hold
// fewer), inner nodes of inner_children children. Each separator is the largest key of the
// subtree on its left, as in the B+ tree map. Value of key k: 10 k + 3.
struct handmade_bplus {
  bp_node* root = nullptr;
  int height = 0;
  std::vector<int> keys, values;
  std::vector<std::unique_ptr<bp_leaf>> leaf_nodes;  // owns every node of the tree
  std::vector<std::unique_ptr<bp_inner>> inner_nodes;
};

inline handmade_bplus make_bplus(const std::vector<int>& keys, int leaf_keys, int inner_children) {
  handmade_bplus t;
  t.keys = keys;
  std::vector<bp_node*> level;
  std::vector<int> level_max;
  for (std::size_t i = 0; i < keys.size(); i += static_cast<std::size_t>(leaf_keys)) {
    auto* leaf = t.leaf_nodes.emplace_back(std::make_unique<bp_leaf>()).get();
    const std::size_t end = std::min(keys.size(), i + static_cast<std::size_t>(leaf_keys));
    for (std::size_t j = i; j < end; ++j) {
      leaf->keys[leaf->key_count] = keys[j];
      leaf->values[leaf->key_count++] = 10 * keys[j] + 3;
    }
    level.push_back(leaf);
    level_max.push_back(keys[end - 1]);
  }
  for (int k : keys) t.values.push_back(10 * k + 3);
  t.height = 1;
  while (level.size() > 1) {
    std::vector<bp_node*> up;
    std::vector<int> up_max;
    for (std::size_t i = 0; i < level.size(); i += static_cast<std::size_t>(inner_children)) {
      auto* n = t.inner_nodes.emplace_back(std::make_unique<bp_inner>()).get();
      n->node_level = static_cast<std::uint16_t>(t.height);
      const std::size_t end = std::min(level.size(), i + static_cast<std::size_t>(inner_children));
      for (std::size_t j = i; j < end; ++j) {
        n->children[j - i] = level[j];
        if (j + 1 < end) n->keys[n->key_count++] = level_max[j];
      }
      up.push_back(n);
      up_max.push_back(level_max[end - 1]);
    }
    level = std::move(up);
    level_max = std::move(up_max);
    ++t.height;
  }
  t.root = level.front();
  return t;
}

// The arrangement of a page with b bits from the slot formula: SIMD level L has F^L nodes;
// node N covers slots N w .. (N+1) w - 2 with w = 2^(b - dL), and holds at binary level l,
// index i, slot N w + (2i + 1) w / 2^(l+1) - 1. Returns the slot numbers in storage order.
inline std::vector<int> expected_slot_order(int b, int d) {
  std::vector<int> order;
  const int fan_out = 1 << d;
  for (int level = 0, nodes = 1; d * level < b; ++level, nodes *= fan_out) {
    const int depth = std::min(d, b - d * level);
    const int w = 1 << (b - d * level);
    for (int n = 0; n < nodes; ++n) {
      for (int l = 0; l < depth; ++l) {
        for (int i = 0; i < (1 << l); ++i) order.push_back(n * w + (2 * i + 1) * w / (2 << l) - 1);
      }
    }
  }
  return order;
}

}  // namespace vbp_testing
