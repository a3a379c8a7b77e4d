// The gather tree: a source tree copied into an array of fixed-size nodes numbered breadth
// first, each holding its sorted keys in one array, searched in batches by a vectorised binary
// search that gathers one key per query lane.
//
// Two builds fill it: `gather_transform_tree` copies a classic B+ tree node for node, and
// `gather_build_single_node` flattens a binary search tree into one node that is root and leaf.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gather/gather_kernels.hpp"
#include "memory/fits.hpp"
#include "memory/layout_array.hpp"
#include "memory/team_batches.hpp"
#include "trees/binary_tree.hpp"
#include "trees/result_pair.hpp"

namespace gather {

// Groups searched side by side in the node search, so that their gathers overlap.
inline constexpr int gather_interleave = 4;

// Node capacity, field widths and search constants of one program's gather tree.
//   using count_type, target_type;          widths of key_count and of targets
//   static constexpr int capacity;          keys per node
//   static constexpr int threads;           OpenMP team size = number of batches
//   static constexpr int stack_slots;       task stack slots per level
template <class K, class Shape>
struct gather_node {
  typename Shape::count_type key_count;
  K keys[Shape::capacity];
  std::uint8_t leaf_flag;
  // Inner node: node numbers of the children. Leaf: position in `values` for each search
  // position (the number of keys <= the query).
  typename Shape::target_type targets[Shape::capacity + 1];
};

// The same entry as the VBP search's: the name the gather programs know it by.
template <class K, class V>
using gather_result_pair = result_pair<K, V>;

// A node with the queries routed to it in the current batch.
template <class N, class K, class Shape>
struct gather_task {
  const gather_node<K, Shape>* node_ptr = nullptr;
  std::vector<K> queries;
  std::int32_t level = 0;
};

// N, Inner and Leaf are the source tree's node type in every instance.
template <class N, class Inner, class Leaf, class K, class V, class Shape>
struct gather_tree {
  using node_type = gather_node<K, Shape>;
  using result_type = gather_result_pair<K, V>;
  using lanes = gather_lanes<K>;
  using position = typename lanes::position;
  using task = gather_task<N, K, Shape>;
  using shape = Shape;
  using value_type = V;

  std::int32_t height = 0;
  std::int32_t node_cnt = 0;
  memory::layout_array<node_type> nodes;
  memory::layout_array<V> values;
  std::int32_t value_count = 0;

  // Number of nodes of the classic B+ tree under root, inner nodes and leaves.
  int get_node_cnt(N* root) {
    std::vector<N*> stack{root};
    int count = 0;
    while (!stack.empty()) {
      N* s = stack.back();
      stack.pop_back();
      ++count;
      if (!s->leaf_flag) {
        for (int i = 0; i <= s->key_count; ++i) stack.push_back(static_cast<N*>(s->entries[i]));
      }
    }
    return count;
  }

  // Copies a classic B+ tree breadth first. Children of an inner node get consecutive
  // numbers; a leaf's targets[0] names the last value of the leaf to its left (-1 in the leftmost
  // leaf) and targets[1 + j] the value of its key j.
  void gather_transform_tree(N* root) {
    if (root == nullptr) return;  // an empty tree leaves an empty layout
    int levels = 0;
    for (N* s = root; !s->leaf_flag; s = static_cast<N*>(s->entries[0])) ++levels;
    height = levels + 1;
    node_cnt = get_node_cnt(root);
    memory::require_fits(
        static_cast<std::uint64_t>(node_cnt) * (sizeof(node_type) + Shape::capacity * sizeof(V)),
        "the layout");
    nodes = memory::layout_array<node_type>::zeroed(static_cast<std::size_t>(node_cnt));
    values = memory::layout_array<V>::zeroed(static_cast<std::size_t>(node_cnt) * Shape::capacity);

    // The queue of (source node, gather node) pairs; a head index stands in for pops.
    std::vector<std::pair<N*, node_type*>> queue;
    queue.reserve(static_cast<std::size_t>(node_cnt));
    queue.emplace_back(root, &nodes[0]);
    int next = 1;
    int fill = 0;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      auto [s, g] = queue[head];
      const int d = s->key_count;
      g->key_count = d;
      std::memcpy(g->keys, s->keys, sizeof(K) * static_cast<std::size_t>(d));
      if (s->leaf_flag) {
        g->leaf_flag = 1;
        g->targets[0] = fill - 1;
        for (int j = 0; j < d; ++j) {
          g->targets[1 + j] = fill + j;
          values[fill + j] = *static_cast<const V*>(s->entries[j]);
        }
        fill += d;
      } else {
        g->leaf_flag = 0;
        for (int i = 0; i <= d; ++i) {
          g->targets[i] = next + i;
          queue.emplace_back(static_cast<N*>(s->entries[i]), &nodes[next + i]);
        }
        next += d + 1;
      }
    }
  }

  // The in-order walk of a binary tree into `keys` from pos on, appending to `values`.
  int in_order_traversal(binary_node<K>* node, K* keys, int pos) {
    return ::in_order_traversal(node, keys, pos, values.data(), value_count);
  }

  // Bytes of the layout's own arrays.
  std::size_t memory_bytes() const { return nodes.bytes() + values.bytes(); }

  // Queries of n that the search answers: T batches of n / T.
  static std::int64_t answered(std::int64_t n) { return n / Shape::threads * Shape::threads; }

  // Answers queries[0 .. T x batch - 1] (batch = n / T) in T batches on an OpenMP team; batch b
  // writes results[b x batch .. (b + 1) x batch - 1], grouped by leaf task in the order the tasks
  // are popped. The last n mod T queries are not searched and their entries stay untouched.
  void gather_search(std::vector<K> queries, result_type* results) const {
    if (node_cnt == 0) return;  // an empty layout answers nothing
    constexpr int t = Shape::threads;
    const auto n = static_cast<std::int32_t>(queries.size());
    const std::int32_t batch = n / t;
    struct no_scratch {};  // each batch makes its own task pool
    memory::for_each_batch_on_team(
        t, t, [] { return no_scratch{}; },
        [&](no_scratch&, std::int64_t b) {
          search_batch(queries.data() + b * batch, batch, results + b * batch);
        });
  }

  // One batch, walked depth first from the root with an explicit stack. Every node is reached
  // from its one parent at most once, so the pool needs a slot per node.
  void search_batch(const K* batch_queries, std::int32_t batch, result_type* out) const {
    constexpr int l = lanes::count;
    std::vector<task> pool(static_cast<std::size_t>(node_cnt));
    pool[0].node_ptr = &nodes[0];
    pool[0].queries.assign(batch_queries, batch_queries + batch);
    pool[0].level = 0;
    // Depth first, each level leaves fewer than a node's fan-out of tasks behind, so this reserve
    // is enough; push_back would still grow it rather than overrun.
    std::vector<task*> stack;
    stack.reserve(static_cast<std::size_t>(height) * Shape::stack_slots);
    stack.push_back(&pool[0]);
    std::vector<position> positions(static_cast<std::size_t>(batch) + l);
    int next = 1;
    std::int64_t answered = 0;

    while (!stack.empty()) {
      task& tk = *stack.back();
      stack.pop_back();
      const node_type& node = *tk.node_ptr;
      const std::int64_t d = node.key_count;
      const K* q = tk.queries.data();
      const auto e = static_cast<std::int64_t>(tk.queries.size());
      position* pos = positions.data();

      std::int64_t g = 0;
      constexpr int block = l * gather_interleave;
      for (; g + block <= e; g += block) {
        lanes::template rank<gather_interleave>(node.keys, d, q + g, pos + g);
      }
      for (; g + l <= e; g += l) lanes::rank(node.keys, d, q + g, pos + g);
      if (g < e) {  // the tail in a zero-padded group; its spare positions go unused
        K padded[l] = {};
        std::copy(q + g, q + e, padded);
        lanes::rank(node.keys, d, padded, pos + g);
      }

      if (tk.level < height - 1) {
        for (std::int64_t j = 0; j < e; ++j) pool[next + pos[j]].queries.push_back(q[j]);
        for (std::int64_t i = 0; i <= d; ++i) {
          task& child = pool[next + i];
          child.level = tk.level + 1;
          child.node_ptr = &nodes[node.targets[i]];
          if (!child.queries.empty()) stack.push_back(&child);
        }
        next += static_cast<int>(d) + 1;
      } else {
        result_type* r = out + answered;
        for (std::int64_t j = 0; j < e; ++j) {
          // targets[0] of the leftmost leaf built from a B+ tree is -1 (no key to the left); a
          // query below every key takes the smallest key's value instead of reading values[-1].
          const auto target = std::max<std::int64_t>(node.targets[pos[j]], 0);
          r[j] = {q[j], values[target]};
        }
        answered += e;
      }
    }
  }
};

// The single-node build from a binary search tree over n >= 1 keys: one node that is root and
// leaf, holding all keys in ascending order, with targets[p] = p, and values[p] the answer for a
// query that is >= exactly p keys (values[0] repeats the smallest key's value). Nothing is
// cleared: the search reads no key slot past n and no value past n.
template <class Tree, class K>
void gather_build_single_node(Tree& tree, binary_node<K>* root, int n) {
  using shape = typename Tree::shape;
  using target = typename shape::target_type;
  // The walk writes n keys into a node of fixed capacity: more would run past it.
  if (n < 1 || n > shape::capacity) {
    throw std::length_error("gather node holds 1 to " + std::to_string(shape::capacity) +
                            " keys, not " + std::to_string(n));
  }
  tree.nodes = memory::layout_array<typename Tree::node_type>::uninitialized(1);  // not cleared
  auto* node = tree.nodes.data();
  node->leaf_flag = 1;
  node->key_count = n;
  for (int i = 0; i <= shape::capacity; ++i) node->targets[i] = static_cast<target>(i);
  tree.values = memory::layout_array<typename Tree::value_type>::uninitialized(
      static_cast<std::size_t>(n) + 2);
  tree.height = 1;
  tree.node_cnt = 1;
  tree.in_order_traversal(root, node->keys, 0);
}

}  // namespace gather
