// B+ tree map with unique keys, fixed-capacity nodes and leaves chained both ways.
//
// The SIMD layout builders walk the finished tree's nodes directly, so the node layout below
// (field order, capacities, zero-filled slots) is part of the contract, not an implementation
// detail. The tree also carries the layouts built from it as its first members; which layout
// types those are is chosen by the `Layouts` parameter so that this header depends on no layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

template <class K, class V>
struct btree_nodes {
  // Capacities for 4-byte keys and values, the only ones the suite uses.
  static constexpr int inner_slots = 20;
  static constexpr int leaf_slots = 31;

  struct node {
    std::uint16_t node_level;  // 0 for a leaf
    std::uint16_t key_count;
    bool isleafnode() const { return node_level == 0; }
  };

  struct inner_node : node {
    K keys[inner_slots];
    node* children[inner_slots + 1];
  };

  struct leaf_node : node {
    leaf_node* left_leaf;
    leaf_node* right_leaf;
    K keys[leaf_slots];
    V values[leaf_slots];
  };
};

// Placeholder for a layout member that a program does not build.
struct no_layout {};

// Chooses the types of the two embedded layout members.
struct no_layouts {
  template <class N, class I, class L, class K, class V>
  using vbp = no_layout;
  template <class N, class I, class L, class K, class V>
  using seg = no_layout;
};

template <class K, class V, class Layouts = no_layouts>
class btree {
 public:
  using node = typename btree_nodes<K, V>::node;
  using inner_node = typename btree_nodes<K, V>::inner_node;
  using leaf_node = typename btree_nodes<K, V>::leaf_node;
  static constexpr int inner_capacity = btree_nodes<K, V>::inner_slots;
  static constexpr int leaf_capacity = btree_nodes<K, V>::leaf_slots;

  struct iterator {
    leaf_node* leaf = nullptr;
    std::uint16_t slot = 0;
    V* data() const { return &leaf->values[slot]; }
    const K& key() const { return leaf->keys[slot]; }
    bool operator==(const iterator&) const = default;
  };

  typename Layouts::template vbp<node, inner_node, leaf_node, K, V> vbp_layout{};
  typename Layouts::template seg<node, inner_node, leaf_node, K, V> seg_layout{};
  node* root = nullptr;
  leaf_node* first_leaf = nullptr;
  leaf_node* last_leaf = nullptr;
  std::uint64_t item_count = 0;
  std::uint64_t leaf_count = 0;
  std::uint64_t inner_node_count = 0;

  btree() = default;
  btree(const btree&) = delete;
  btree& operator=(const btree&) = delete;

  ~btree() {
    if (root != nullptr) {
      clear_recursive(root);
      release(root);
      root = nullptr;
      first_leaf = last_leaf = nullptr;
      item_count = leaf_count = inner_node_count = 0;
    }
  }

  static bool key_lessequal(const K& a, const K& b) { return !(b < a); }
  static bool key_equal(const K& a, const K& b) { return !(a < b) && !(b < a); }

  iterator end() const {
    if (last_leaf == nullptr) return {};
    return {last_leaf, last_leaf->key_count};
  }

  // First slot of n whose key is >= key, or key_count when there is none.
  template <class Node>
  static int find_lower(const Node* n, const K& key) {
    if (n->key_count == 0) return 0;
    int lo = 0, hi = n->key_count;
    while (lo < hi) {
      int mid = (lo + hi) >> 1;
      if (key_lessequal(key, n->keys[mid])) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }

  iterator find(const K& key) const {
    if (root == nullptr) return end();
    const node* n = root;
    while (!n->isleafnode()) {
      const auto* inner = static_cast<const inner_node*>(n);
      n = inner->children[find_lower(inner, key)];
    }
    auto* leaf = const_cast<leaf_node*>(static_cast<const leaf_node*>(n));
    int slot = find_lower(leaf, key);
    if (slot < leaf->key_count && key_equal(leaf->keys[slot], key)) {
      return {leaf, static_cast<std::uint16_t>(slot)};
    }
    return end();
  }

  std::pair<iterator, bool> insert(const K& key, const V& value) {
    if (root == nullptr) {
      leaf_node* leaf = new leaf_node();  // value-initialised: every byte zero
      ++leaf_count;
      root = first_leaf = last_leaf = leaf;
    }
    K split_key{};
    node* split_node = nullptr;
    auto r = insert_descend(root, key, value, &split_key, &split_node);
    if (split_node != nullptr) {
      auto* top = new inner_node();
      top->node_level = static_cast<std::uint16_t>(root->node_level + 1);
      top->keys[0] = split_key;
      top->children[0] = root;
      top->children[1] = split_node;
      top->key_count = 1;
      ++inner_node_count;
      root = top;
    }
    if (r.second) ++item_count;
    return r;
  }

  std::pair<iterator, bool> insert_descend(node* n, const K& key, const V& value, K* split_key,
                                           node** split_node) {
    if (n->isleafnode())
      return insert_into_leaf(static_cast<leaf_node*>(n), key, value, split_key, split_node);

    auto* inner = static_cast<inner_node*>(n);
    int slot = find_lower(inner, key);
    K new_key{};
    node* new_child = nullptr;
    auto r = insert_descend(inner->children[slot], key, value, &new_key, &new_child);
    if (new_child == nullptr) return r;

    if (inner->key_count == inner_capacity) {
      int mid = inner_capacity / 2;
      if (slot <= mid) --mid;
      auto* sibling = new inner_node();
      sibling->node_level = inner->node_level;
      sibling->key_count = static_cast<std::uint16_t>(inner_capacity - mid - 1);
      ++inner_node_count;
      for (int i = mid + 1; i < inner_capacity; ++i) sibling->keys[i - mid - 1] = inner->keys[i];
      for (int i = mid + 1; i <= inner_capacity; ++i) {
        sibling->children[i - mid - 1] = inner->children[i];
      }
      inner->key_count = static_cast<std::uint16_t>(mid);
      *split_node = sibling;

      if (slot == mid + 1 && mid < sibling->key_count) {
        // The new entry falls exactly at the split point: keys[mid] stays in this node and the
        // new separator moves up instead.
        inner->key_count = static_cast<std::uint16_t>(mid + 1);
        sibling->children[0] = new_child;
        *split_key = new_key;
        return r;
      }
      *split_key = inner->keys[mid];
      if (slot > mid) {
        inner = sibling;
        slot -= mid + 1;
      }
    }

    for (int i = inner->key_count; i > slot; --i) inner->keys[i] = inner->keys[i - 1];
    for (int i = inner->key_count + 1; i > slot + 1; --i) {
      inner->children[i] = inner->children[i - 1];
    }
    inner->keys[slot] = new_key;
    inner->children[slot + 1] = new_child;
    ++inner->key_count;
    return r;
  }

  // Releases every node below n (not n itself).
  void clear_recursive(node* n) {
    if (n->isleafnode()) return;
    auto* inner = static_cast<inner_node*>(n);
    for (int i = 0; i <= inner->key_count; ++i) {
      node* child = inner->children[i];
      clear_recursive(child);
      release(child);
    }
  }

 private:
  std::pair<iterator, bool> insert_into_leaf(leaf_node* leaf, const K& key, const V& value,
                                             K* split_key, node** split_node) {
    int slot = find_lower(leaf, key);
    if (slot < leaf->key_count && key_equal(leaf->keys[slot], key)) {
      return {{leaf, static_cast<std::uint16_t>(slot)}, false};
    }
    if (leaf->key_count == leaf_capacity) {
      constexpr int keep = leaf_capacity / 2;  // 15 stay, 16 move
      auto* sibling = new leaf_node();
      sibling->key_count = static_cast<std::uint16_t>(leaf_capacity - keep);
      ++leaf_count;
      sibling->right_leaf = leaf->right_leaf;
      if (sibling->right_leaf == nullptr) {
        last_leaf = sibling;
      } else {
        sibling->right_leaf->left_leaf = sibling;
      }
      for (int i = keep; i < leaf_capacity; ++i) {
        sibling->keys[i - keep] = leaf->keys[i];
        sibling->values[i - keep] = leaf->values[i];
      }
      leaf->key_count = keep;
      leaf->right_leaf = sibling;
      sibling->left_leaf = leaf;
      *split_node = sibling;
      *split_key = leaf->keys[keep - 1];
      if (slot >= keep) {
        leaf = sibling;
        slot -= keep;
      }
    }
    for (int i = leaf->key_count; i > slot; --i) {
      leaf->keys[i] = leaf->keys[i - 1];
      leaf->values[i] = leaf->values[i - 1];
    }
    leaf->keys[slot] = key;
    leaf->values[slot] = value;
    ++leaf->key_count;
    return {{leaf, static_cast<std::uint16_t>(slot)}, true};
  }

  void release(node* n) {
    if (n->isleafnode()) {
      delete static_cast<leaf_node*>(n);
      --leaf_count;
    } else {
      delete static_cast<inner_node*>(n);
      --inner_node_count;
    }
  }
};
