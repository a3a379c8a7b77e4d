// The seg tree: a read-only copy of a finished B+ tree in which the sorted keys of every node are
// re-encoded as a small k-ary search tree of k - 1 keys per k-ary node (one 128-bit vector:
// k = 3 for double, 5 for float), written in pre-order. Seg nodes sit in one array in
// breadth-first order and name their children by 32-bit index; the payloads of all keys sit in
// one array in ascending key order, so the layout keeps no reference into the source tree.
//
// Because every k-ary node that the perfect tree of the same height has and this one lacks comes
// after the last present node in pre-order, the search can navigate with the slot counts of
// perfect subtrees (`subtree_slots`) alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "memory/fits.hpp"
#include "memory/layout_array.hpp"
#include "seg/seg_kernels.hpp"
#include "trees/classic_bptree.hpp"
#include "trees/sentinel.hpp"

namespace seg {

// Per key type: k, and the capacities of a seg node. The capacities cover the widest source node
// of the tree each key type is used with (254 keys in the classic tree, 31 in a B+ tree map leaf).
template <class K>
struct seg_params;

template <>
struct seg_params<double> {
  static constexpr int k = 3;
  static constexpr int key_slots = 273;
  static constexpr int child_slots = 255;
  static constexpr int max_keys = 254;  // keys of one source node, and payloads reserved per node
};

template <>
struct seg_params<float> {
  static constexpr int k = 5;
  static constexpr int key_slots = 68;
  static constexpr int child_slots = 32;
  static constexpr int max_keys = 31;
};

template <class K>
struct seg_node {
  static constexpr int k = seg_params<K>::k;

  K keys[seg_params<K>::key_slots];  // k-ary nodes in pre-order, k - 1 slots each
  std::int32_t child_index[seg_params<K>::child_slots];
  std::int32_t kary_slots;  // k^h - 1: the slots of the perfect k-ary tree of this node's height
  std::int32_t subtree_slots[10];  // slots of a perfect subtree rooted at each k-ary depth
};

// Scratch node of the k-ary fill; lives only while one source node is encoded.
template <class K>
struct kary_node {
  static constexpr int k = seg_params<K>::k;

  std::int32_t level;  // height above the k-ary leaves
  std::int32_t key_count;
  K keys[k - 1];
  kary_node* children[k];  // child j lies between key j - 1 and key j
  kary_node* parent;
};

namespace seg_detail {

constexpr int ipow(int base, int exp) {
  int r = 1;
  while (exp-- > 0) r *= base;
  return r;
}

// The key area holds keys truncated to whole numbers through a 32-bit int. Values outside the int
// range (and NaN) would make that conversion undefined, so they saturate instead.
template <class K>
K truncate_key(K x) {
  const double d = static_cast<double>(x);
  if (d >= 2147483647.0) return static_cast<K>(std::numeric_limits<std::int32_t>::max());
  if (!(d > -2147483649.0)) return static_cast<K>(std::numeric_limits<std::int32_t>::min());
  return static_cast<K>(static_cast<std::int32_t>(x));
}

// The largest query the walk can take: every query must lie below the sentinel, or sentinels
// would count as keys and the walk could leave the written slots.
template <class K>
constexpr K query_limit() {
  constexpr K s = sentinel_key<K>();
  if constexpr (sizeof(K) == 8) {
    return s - 0x1p-22;  // one ulp of 2^31 - 1 in double
  } else {
    return s - 128.0f;  // one ulp below 2^31 in float
  }
}

}  // namespace seg_detail

// Encodes n ascending keys as a k-ary search tree written in pre-order at out, and stores k^h - 1
// into kary_slots. Writes (number of k-ary nodes) x (k - 1) slots.
template <class K>
void kary_fill(const K* keys, int n, K* out, std::int32_t& kary_slots) {
  using kn = kary_node<K>;
  constexpr int k = seg_params<K>::k;
  // Every written slot must fit the key area, so this many k-ary nodes is the most there can be.
  constexpr int pool_size = seg_params<K>::key_slots / (k - 1);
  if (n < 0 || n > seg_params<K>::max_keys) throw std::length_error("kary_fill: too many keys");

  std::array<kn, pool_size> pool;
  int used = 0;
  auto make = [&](int level, kn* parent) {
    kn* d = &pool[static_cast<std::size_t>(used++)];
    d->level = level;
    d->key_count = 0;
    d->parent = parent;
    return d;
  };

  kn* top = make(0, nullptr);
  kn* current = top;
  for (int i = 0; i < n; ++i) {
    current->keys[current->key_count++] = seg_detail::truncate_key(keys[i]);
    if (current->level > 0) {
      // The next keys fill a fresh chain of nodes right of the key just added, down to level 0.
      do {
        kn* d = make(current->level - 1, current);
        current->children[current->key_count] = d;
        current = d;
      } while (current->level > 0);
    } else if (current->key_count == k - 1) {
      // A full k-ary leaf: go up to the first ancestor with room, or grow a new (empty) top.
      // Keys enter inner nodes only here, after the subtree to their left became perfect.
      for (;;) {
        if (current->parent == nullptr) {
          kn* p = make(current->level + 1, nullptr);
          p->children[0] = current;
          current->parent = p;
          top = current = p;
          break;
        }
        current = current->parent;
        if (current->key_count != k - 1) break;
      }
    }
  }

  // Pre-order with a LIFO stack, child 0 popped first. One walk both counts and writes: the count
  // only sizes the zero-filled area, which the write then covers in full.
  std::array<const kn*, pool_size> stack;
  int depth = 0;
  int written = 0;
  stack[static_cast<std::size_t>(depth++)] = top;
  while (depth > 0) {
    const kn* d = stack[static_cast<std::size_t>(--depth)];
    K* slots = out + written * (k - 1);
    for (int j = 0; j < k - 1; ++j) slots[j] = j < d->key_count ? d->keys[j] : sentinel_key<K>();
    ++written;
    if (d->level > 0) {
      for (int j = d->key_count; j >= 0; --j)
        stack[static_cast<std::size_t>(depth++)] = d->children[j];
    }
  }
  kary_slots = seg_detail::ipow(k, top->level + 1) - 1;
}

// Where a seg build reads its source: the B+ tree map (distinct node, inner and leaf types) ...
template <class N, class I, class L, class V>
struct seg_source {
  static bool is_leaf(const N* n) { return n->isleafnode(); }
  static int height(const N* root) { return root->node_level + 1; }
  static const N* child(const N* n, int j) { return static_cast<const I*>(n)->children[j]; }
  static V payload(const N* leaf, int j) { return static_cast<const L*>(leaf)->values[j]; }
};

// ... or the classic B+ tree, whose leaves and inner nodes share one type.
template <class T, class V>
struct seg_source<classic::node<T>, classic::node<T>, classic::node<T>, V> {
  static bool is_leaf(const classic::node<T>* n) { return n->leaf_flag; }
  static int height(const classic::node<T>* root) {
    int h = 1;
    for (const classic::node<T>* n = root; !n->leaf_flag;
         n = static_cast<const classic::node<T>*>(n->entries[0])) {
      ++h;
    }
    return h;
  }
  static const classic::node<T>* child(const classic::node<T>* n, int j) {
    return static_cast<const classic::node<T>*>(n->entries[j]);
  }
  static V payload(const classic::node<T>* leaf, int j) {
    return *static_cast<const V*>(leaf->entries[j]);
  }
};

template <class N, class I, class L, class K, class V>
class seg_tree {
 public:
  using seg_node_type = seg_node<K>;
  static constexpr int k = seg_params<K>::k;
  static constexpr std::size_t descent_group = 16;  // queries that descend side by side

  memory::layout_array<seg_node<K>> nodes;  // breadth-first; element 0 is the root
  std::int32_t height = 0;                  // levels of the source tree
  memory::layout_array<V> values;           // payloads in ascending key order

  // Bytes of the layout's own arrays.
  std::size_t memory_bytes() const { return nodes.bytes() + values.bytes(); }

  // Builds the layout from the root of a finished source tree. An empty tree (null root) leaves
  // the layout empty; a second build replaces the first.
  void seg_transform_tree(const N* root) {
    using src = seg_source<N, I, L, V>;
    nodes.release();
    values.release();
    height = 0;
    if (root == nullptr) return;
    height = src::height(root);

    // Breadth-first order of the source nodes: the i-th one becomes nodes[i].
    std::vector<const N*> order{root};
    for (std::size_t head = 0; head < order.size(); ++head) {
      const N* n = order[head];
      if (!src::is_leaf(n)) {
        for (int j = 0; j <= n->key_count; ++j) order.push_back(src::child(n, j));
      }
    }

    const std::size_t count = order.size();
    memory::require_fits(count * (sizeof(seg_node<K>) + seg_params<K>::max_keys * sizeof(V)),
                         "the layout");
    nodes = memory::layout_array<seg_node<K>>::zeroed(count);
    values = memory::layout_array<V>::zeroed(count * seg_params<K>::max_keys);

    std::int32_t next_index = 1;
    std::int32_t value_base = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const N* n = order[i];
      seg_node<K>& seg = nodes[i];
      const int key_count = n->key_count;
      if (src::is_leaf(n)) {
        transform_leaf_node(static_cast<const L*>(n), seg.keys, seg.kary_slots);
        // Rank 0 names the last key of the leaf to the left.
        seg.child_index[0] = value_base - 1;
        for (int j = 0; j < key_count; ++j) {
          seg.child_index[1 + j] = value_base + j;
          values[value_base + j] = src::payload(n, j);
        }
        value_base += key_count;
      } else {
        transform_inner_node(static_cast<const I*>(n), seg.keys, seg.kary_slots);
        for (int j = 0; j <= key_count; ++j) seg.child_index[j] = next_index + j;
        next_index += key_count + 1;
      }
      seg.subtree_slots[0] = seg.kary_slots;
      for (int d = 0; d < 9; ++d) seg.subtree_slots[d + 1] = (seg.subtree_slots[d] - (k - 1)) / k;
    }
  }

  static void transform_leaf_node(const L* leaf, K* out, std::int32_t& kary_slots) {
    kary_fill<K>(leaf->keys, leaf->key_count, out, kary_slots);
  }
  static void transform_inner_node(const I* inner, K* out, std::int32_t& kary_slots) {
    kary_fill<K>(inner->keys, inner->key_count, out, kary_slots);
  }

  // For every query, the payload of the largest key not greater than it, written to out[i].
  // Queries below the smallest key get the smallest key's payload; queries at or above the
  // sentinel, and NaN, get the largest key's payload. Returns the number of vector comparisons
  // when count_comparisons is set, else 0. Nothing is written when the layout is empty.
  template <bool count_comparisons = false>
  std::int64_t seg_search(std::vector<K> queries, V* out) const {
    std::int64_t comparisons = 0;
    if (!nodes) return comparisons;
    const std::size_t n = queries.size();
    std::vector<std::int32_t> payload_index(n);
    // A small group of queries descends level by level together: their walks are independent,
    // so the processor can overlap the cache misses of one with the work of the others.
    using vec = decltype(seg_simd::broadcast(K{}));
    for (std::size_t base = 0; base < n; base += descent_group) {
      const std::size_t m = std::min(descent_group, n - base);
      vec qv[descent_group];
      const seg_node<K>* at[descent_group];
      for (std::size_t j = 0; j < m; ++j) {
        // Clamping to just below the sentinel keeps the walk inside the written slots; a NaN
        // query fails the compare and is clamped too, so it answers like one above every key.
        const K q = queries[base + j];
        qv[j] = seg_simd::broadcast(
            q < seg_detail::query_limit<K>() ? q : seg_detail::query_limit<K>());
        at[j] = nodes.data();
      }
      for (std::int32_t level = 1; level < height; ++level) {
        for (std::size_t j = 0; j < m; ++j) {
          at[j] =
              &nodes[at[j]->child_index[position<count_comparisons>(*at[j], qv[j], comparisons)]];
        }
      }
      for (std::size_t j = 0; j < m; ++j) {
        payload_index[base + j] =
            at[j]->child_index[position<count_comparisons>(*at[j], qv[j], comparisons)];
      }
    }
    // Payloads are fetched apart from the descent so that it touches only keys and indexes.
    // Rank 0 in the first leaf names index -1, no key: answer with the smallest key instead.
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t idx = payload_index[i];
      out[i] = values[idx < 0 ? 0 : idx];
    }
    return comparisons;
  }

  // Number of keys of the seg node not greater than the query: one vector comparison per k-ary
  // level, navigating the perfect k-ary tree in pre-order (child c of a node starts after the
  // node's own k - 1 slots and c perfect subtrees).
  template <bool count_comparisons, class Vec>
  static int position(const seg_node<K>& node, Vec qv, std::int64_t& comparisons) {
    int p = 0;
    int offset = 0;
    int depth = 0;
    int s;
    do {
      const int c = (k - 1) - seg_simd::slots_above(node.keys + offset, qv);
      s = node.subtree_slots[++depth];
      p = p * k + c;
      offset += c * s + (k - 1);
      if constexpr (count_comparisons) ++comparisons;
    } while (s > 0);
    return p;
  }
};

}  // namespace seg
