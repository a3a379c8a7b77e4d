// The VBP layout: a tree of page records, each holding the separator keys of one source node
// (B+ tree) or of one block of binary-tree levels, cut into small breadth-first SIMD nodes of
// 3 or 4 binary levels. A page maps a query to a rank; on an inner page the rank selects the
// child page, on a leaf page the value.
//
// Inside a page with b bits the 2^b - 1 key slots are numbered in ascending key order. SIMD
// level L has F^L nodes; node N of level L covers slots N*w .. (N+1)*w - 2 with w = 2^(b - dL),
// and stores its keys breadth first. Levels follow each other, nodes of a level in order of N.
// Empty slots hold the sentinel key, which is above every key and query, so ranks never count
// them.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <queue>
#include <span>
#include <vector>

#include "memory/fits.hpp"
#include "memory/layout_array.hpp"
#include "memory/team_batches.hpp"
#include "trees/binary_tree.hpp"
#include "trees/sentinel.hpp"
#include "vbp/vbp_config.hpp"

template <class K, int SimdEntries>
struct vbp_page {
  K* source_keys;  // B+ tree: the node's key array; binary tree: null
  K simd_keys[SimdEntries];
  std::int32_t slot_count;  // 2^bits
  bool is_leaf;
  std::int32_t key_count;  // B+ tree: the node's keys; binary tree: the slots written
  std::int32_t bits;
  std::int32_t level_count;
  std::int32_t level_depth[5];
  std::int32_t level_start[5];
  std::int32_t level_node_keys[5];
  std::int32_t child_base;  // inner: page of rank 0; leaf: base index into values
};

template <class K, class V>
struct result_pair {
  K key;
  V value;
};

namespace vbp {

// Number of bits needed to write x: floor(log2 x) + 1, and 0 for 0.
constexpr int bit_length(std::uint64_t x) { return static_cast<int>(std::bit_width(x)); }

// A work item of the search: the queries routed to one SIMD node of one page. A page task has
// level and node_index 0 and stands for the page's root node.
template <class K>
struct task {
  std::int32_t page_index = 0;
  std::int32_t level = 0;
  std::int32_t node_index = 0;
  std::vector<K> queries;
};

}  // namespace vbp

// N, I, L: the source tree's node, inner-node and leaf-node types; C: a vbp::config.
template <class N, class I, class L, class K, class V, class C>
struct vbp_tree {
  static_assert(std::is_same_v<K, typename C::key_type>);
  using page = vbp_page<K, C::simd_entries>;
  using result = result_pair<K, V>;
  using value_type = V;
  using config = C;
  static constexpr int page_bits = C::page_bits;
  static constexpr int fan_out = C::fan_out;
  static constexpr int node_depth = C::node_depth;

  memory::layout_array<page> pages;
  memory::layout_array<V> values;
  std::int32_t height = 0;
  std::int32_t page_count = 0;
  std::int32_t inner_count = 0;
  std::int32_t value_count = 0;

  // ---- Build from a B+ tree ----------------------------------------------------------------

  // Every node becomes a page, numbered breadth first. Two passes over the nodes, so that pages
  // and values are allocated once at their final size before any record is filled.
  void vbp_transform_tree(N* root) {
    std::deque<N*> queue;

    // Counting pass.
    height = root->node_level + 1;
    std::int64_t inner = 0;
    walk_inner_levels(root, queue, [&](I*) { ++inner; });
    inner_count = static_cast<std::int32_t>(inner);
    page_count = static_cast<std::int32_t>(inner + static_cast<std::int64_t>(queue.size()));
    std::int64_t values_total = 0;
    for (N* leaf : queue) values_total += leaf->key_count;
    value_count = static_cast<std::int32_t>(values_total);
    memory::require_fits(static_cast<std::uint64_t>(page_count) * sizeof(page) +
                             static_cast<std::uint64_t>(value_count) * sizeof(V),
                         "the layout");
    pages = memory::layout_array<page>::zeroed(static_cast<std::size_t>(page_count));
    values = memory::layout_array<V>::uninitialized(static_cast<std::size_t>(value_count));
    std::fill(values.begin(), values.end(), static_cast<V>(-1));

    // Page records, in the same order.
    queue.clear();
    std::int32_t index = 0, child_base = 1;
    walk_inner_levels(root, queue, [&](I* n) {
      page& p = pages[index++];
      p.source_keys = n->keys;
      p.is_leaf = false;
      p.key_count = n->key_count;
      p.child_base = child_base;
      child_base += n->key_count + 1;
    });
    std::int32_t value_offset = 0;
    for (N* node : queue) {
      L* leaf = static_cast<L*>(node);
      page& p = pages[index++];
      p.source_keys = leaf->keys;
      p.is_leaf = true;
      p.key_count = leaf->key_count;
      p.child_base = value_offset;
      std::copy_n(leaf->values, leaf->key_count, values.data() + value_offset);
      value_offset += leaf->key_count;
    }

    // Key arrangement.
    for (std::int32_t i = 0; i < page_count; ++i) {
      if (pages[i].key_count != 0) arrange_source_keys(pages[i]);
    }
  }

  // Keys over all pages: the B+ tree's node keys, or the slots written from a binary tree.
  std::int64_t total_key_count() const {
    std::int64_t sum = 0;
    for (const page& p : pages) sum += p.key_count;
    return sum;
  }

  // Bytes of the layout's own arrays.
  std::size_t memory_bytes() const { return pages.bytes() + values.bytes(); }

  // ---- Build from a binary tree ------------------------------------------------------------

  // Arranges the keys[first .. last] of one page into dst from write_index on and fills the
  // page's level fields. The driver passes ranges of 2^m - 1 keys; the page then gets
  // b = min(m, log2 capacity) bits and its slot p is index first + (p + 1) * 2^(m - b) - 1.
  // Returns the index after the last key written.
  int transform_page_block(int capacity, K* dst, int page_index, int write_index, K* keys,
                           int first, int last) {
    page& p = pages[page_index];
    const int count = last - first + 1;
    const int capacity_bits = vbp::bit_length(static_cast<unsigned>(capacity)) - 1;
    const int b = std::min(vbp::bit_length(static_cast<unsigned>(count) + 1u) - 1, capacity_bits);
    p.bits = b;
    p.slot_count = 1 << b;
    const int levels = (b + node_depth - 1) / node_depth;
    p.level_count = levels;
    int nodes = 1;
    for (int j = 0; j < levels; ++j, nodes *= fan_out) {
      const int depth = j < levels - 1 ? node_depth : b - node_depth * (levels - 1);
      p.level_start[j] = write_index;
      p.level_depth[j] = depth;
      p.level_node_keys[j] = (1 << depth) - 1;
      const int w = count / nodes;  // keys under each node of this level
      const int node_bits =
          std::min({vbp::bit_length(static_cast<unsigned>(w) + 1u) - 1,
                    vbp::bit_length(static_cast<unsigned>(capacity / nodes)) - 1, node_depth});
      for (int k = 0; k < nodes; ++k) {
        const int node_first = first + k * (w + 1);
        for (int l = 0; l < node_bits; ++l) {
          const int s = w >> l;
          for (int i = 0; i < (1 << l); ++i)
            dst[write_index++] = keys[node_first + s / 2 + i * (s + 1)];
        }
      }
    }
    return write_index;
  }

  // The binary tree's in-order walk: keys to keys[pos..], values appended to `values`.
  int in_order_traversal(binary_node<K>* node, K* keys, int pos) {
    return ::in_order_traversal(node, keys, pos, values.data(), value_count);
  }

  // ---- Search ------------------------------------------------------------------------------

  // Queries of n that the search answers: whole batches only.
  static std::int64_t answered(std::int64_t n) { return n / C::answer_batch * C::answer_batch; }

  // Answers the whole batches of queries: each result is the query and the value of the largest
  // key not greater than it. Results of a batch land in the batch's own block, grouped by leaf;
  // queries after the last whole batch are not searched and their entries are not written.
  // Returns the number of kernel steps (counted only when the program reports them, and only in
  // the sequential search).
  std::int64_t vbp_search(std::span<const K> queries, result* results) const {
    const std::int64_t n = static_cast<std::int64_t>(queries.size());
    const std::size_t pool = page_pool_size();
    if constexpr (C::threads == 0) {
      const std::int64_t batch = n / C::sequential_batches;
      scratch s(*this, pool, batch);
      for (std::int64_t b = 0; b < C::sequential_batches; ++b) {
        run_batch(s, queries.data() + b * batch, batch, results + b * batch);
      }
      return s.comparisons;
    } else {
      const std::int64_t batch = C::batch_size;
      const std::int64_t batches = n / batch;
      memory::for_each_batch_on_team(
          C::threads, batches, [&] { return scratch(*this, pool, batch); },
          [&](scratch& s, std::int64_t b) {
            run_batch(s, queries.data() + b * batch, batch, results + b * batch);
          });
      return 0;
    }
  }

 private:
  // Per-thread working storage of the search, reused from batch to batch.
  struct scratch {
    std::vector<vbp::task<K>> page_pool;
    std::vector<vbp::task<K>*> page_stack;
    std::vector<vbp::task<K>> node_pool;
    std::vector<vbp::task<K>*> node_stack;
    std::vector<int> ranks;
    std::int64_t comparisons = 0;

    scratch(const vbp_tree& t, std::size_t pool, std::int64_t batch)
        : page_pool(pool),
          page_stack(static_cast<std::size_t>(C::page_stack_factor) *
                     static_cast<std::size_t>(t.height)),
          node_pool(C::node_pool_size),
          node_stack(C::node_stack_size),
          ranks(static_cast<std::size_t>(batch + C::lanes)) {}
  };

  // Page tasks of a batch. A last-level node with queries takes 2^depth tasks, at most
  // F - 1 more than the children its ranks can reach, so a batch takes at most
  // page_count + (F - 1) inner_count of them. Queries at or above the sentinel add a second
  // visit to each inner page of the rightmost path, up to F tasks each.
  std::size_t page_pool_size() const {
    return static_cast<std::size_t>(page_count) +
           static_cast<std::size_t>(fan_out) * static_cast<std::size_t>(inner_count) +
           static_cast<std::size_t>(fan_out) * static_cast<std::size_t>(height);
  }

  void run_batch(scratch& s, const K* batch_queries, std::int64_t batch, result* out) const {
    vbp::task<K>& root = s.page_pool[0];
    root.page_index = root.level = root.node_index = 0;
    root.queries.assign(batch_queries, batch_queries + batch);
    std::size_t page_top = 0;
    s.page_stack[page_top++] = &root;
    std::size_t page_next = 1;
    std::int64_t result_count = 0;

    while (page_top != 0) {
      vbp::task<K>* t = s.page_stack[--page_top];
      const page& p = pages[t->page_index];
      if (p.is_leaf) prefetch_values(p);
      std::size_t node_top = 0;
      s.node_stack[node_top++] = t;
      std::size_t node_next = 1;
      while (node_top != 0) {
        vbp::task<K>& u = *s.node_stack[--node_top];
        const int q = static_cast<int>(u.queries.size());
        if (q == 0) continue;
        const int level = u.level;
        const int depth = p.level_depth[level];
        const K* node_keys =
            p.simd_keys + p.level_start[level] + u.node_index * p.level_node_keys[level];
        C::kernel::rank(node_keys, depth, u.queries.data(), q, s.ranks.data());
        if constexpr (C::count_comparisons) {
          s.comparisons += static_cast<std::int64_t>((q + C::lanes - 1) / C::lanes) * depth;
        }
        const int* ranks = s.ranks.data();

        if (level < p.level_count - 1) {  // route to the child nodes of this page
          vbp::task<K>* children = s.node_pool.data() + node_next;
          for (int i = 0; i < q; ++i) children[ranks[i]].queries.push_back(u.queries[i]);
          u.queries.clear();
          for (int j = 0; j < fan_out; ++j) {
            children[j].level = level + 1;
            children[j].node_index = u.node_index * fan_out + j;
            s.node_stack[node_top++] = &children[j];
          }
          node_next += fan_out;
          continue;
        }

        const int width = 1 << depth;
        const std::int32_t base = p.child_base + u.node_index * width;
        if (!p.is_leaf) {  // route to the child pages
          vbp::task<K>* children = s.page_pool.data() + page_next;
          for (int i = 0; i < q; ++i) children[ranks[i]].queries.push_back(u.queries[i]);
          u.queries.clear();
          // Only a query at or above the sentinel ranks past a page's last child (it counts the
          // empty slots too): send it to the last child, so that it ends on the rightmost leaf.
          const std::int32_t last_child = p.child_base + p.key_count;
          const std::size_t room = std::min<std::size_t>(width, s.page_pool.size() - page_next);
          for (std::size_t j = 0; j < room; ++j) {
            const std::int32_t child = std::min(base + static_cast<std::int32_t>(j), last_child);
            children[j].page_index = child;
            if (!children[j].queries.empty()) {
              s.page_stack[page_top++] = &children[j];
              prefetch_page(child);
            }
          }
          page_next += static_cast<std::size_t>(width);
        } else {  // answer: rank r on a leaf page reads values[base + r - 1]
          // Clamped at both ends: rank 0 on the first leaf names no key (the smallest key
          // answers), and on the rightmost leaf a query at or above the sentinel ranks past
          // the last key (the largest key answers).
          const std::int32_t last_value = value_count - 1;
          result* dst = out + result_count;
          for (int i = 0; i < q; ++i) {
            const std::int32_t index = std::clamp(base + ranks[i] - 1, 0, last_value);
            dst[i] = {u.queries[i], values[index]};
          }
          result_count += q;
          u.queries.clear();
        }
      }
    }
  }

  // A pushed page is searched soon after, deeper down usually next. Fetching its first keys and
  // its level fields (which sit after the key slots) as soon as it is pushed overlaps those two
  // misses with each other and with the rest of the parent's work.
  void prefetch_page(std::int32_t index) const {
    const page& p = pages[index];
    _mm_prefetch(reinterpret_cast<const char*>(&p.simd_keys[0]), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(&p.level_count), _MM_HINT_T0);
  }

  // A leaf page's values are contiguous: start fetching them while its keys are ranked. (The
  // addresses are only hints; a page past the last key may name values beyond the array.)
  void prefetch_values(const page& p) const {
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(values.data()) +
                                 sizeof(V) * static_cast<std::uintptr_t>(p.child_base);
    _mm_prefetch(reinterpret_cast<const char*>(first), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(first + sizeof(V) * (p.slot_count - 1u)),
                 _MM_HINT_T0);
  }

  // Calls visit(inner node) for every inner node, level by level from the root, left to right;
  // afterwards the queue holds every leaf from left to right.
  template <class Visit>
  void walk_inner_levels(N* root, std::deque<N*>& queue, Visit&& visit) const {
    queue.push_back(root);
    std::int64_t level_size = 1;
    for (std::int32_t level = 0; level < height - 1; ++level) {
      std::int64_t next_size = 0;
      for (std::int64_t k = 0; k < level_size; ++k) {
        I* n = static_cast<I*>(queue.front());
        queue.pop_front();
        for (int c = 0; c <= n->key_count; ++c) queue.push_back(n->children[c]);
        visit(n);
        next_size += n->key_count + 1;
      }
      level_size = next_size;
    }
  }

  // The page's slots are the node's keys, then sentinels. Segments of one SIMD level are taken
  // from a queue; each emits up to d binary levels breadth first and queues F child segments
  // when slots remain below it.
  void arrange_source_keys(page& p) const {
    const int n = p.key_count;
    p.bits = vbp::bit_length(static_cast<unsigned>(n));
    p.slot_count = 1 << p.bits;
    std::queue<std::int32_t> segments;
    segments.push(0);
    int write = 0, level = 0, due = 1, finished = 0, queued = 0;
    int w = p.slot_count;
    while (!segments.empty()) {
      const std::int32_t start = segments.front();
      int s = w, depth = 0;
      do {
        for (int j = 0; j < w / s; ++j) {
          const int slot = start + (2 * j + 1) * s / 2 - 1;
          p.simd_keys[write++] = slot < n ? p.source_keys[slot] : sentinel_key<K>();
        }
        ++depth;
        s /= 2;
      } while (s >= 2 && depth < node_depth);
      segments.pop();
      ++finished;
      if (depth == node_depth && s >= 2) {
        for (int k = 0; k < fan_out; ++k) segments.push(start + k * s);
        queued += fan_out;
      }
      if (finished == due) {
        p.level_depth[level] = depth;
        if (level + 1 < 5) p.level_start[level + 1] = write;
        p.level_node_keys[level] = (1 << depth) - 1;
        ++level;
        due = queued;
        finished = queued = 0;
        w /= fan_out;
      }
    }
    p.level_count = level;
  }
};
