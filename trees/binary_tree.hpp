// Binary search tree over sorted records, built with a median or a random split rule.
//
// The tree is never searched directly: layouts consume it through the in-order walk, which
// yields the sorted keys and n + 1 values (the smallest key's value, then every key's value in
// ascending order), so that values[c] answers a query that is >= exactly c keys and values[0]
// answers a query below every key. Leaves are wired to make that walk work: the leftmost leaf of
// every right subtree points with `left` at the value of the node owning that subtree.
#pragma once

#include <cstdlib>
#include <type_traits>
#include <vector>

#include "trees/random.hpp"

template <class K, class V>
struct record {
  K key;
  V value;
};

template <class K>
struct binary_node {
  K key;
  void* left;   // subtree, or a record's value (see child_count)
  void* right;  // subtree, or a record's value
  int child_count;
  bool leaf_flag;
};

struct median_split {
  static constexpr const char* tree_name = "binary, median";
};
struct random_split {
  static constexpr const char* tree_name = "binary, random";
};

namespace binary_detail {

template <class K>
binary_node<K>* leftmost_leaf(binary_node<K>* n) {
  while (n->child_count > 0) n = static_cast<binary_node<K>*>(n->left);
  return n;
}

template <class K, class V>
binary_node<K>* leaf(const record<K, V>& r) {
  auto* n = new binary_node<K>;
  n->key = r.key;
  n->leaf_flag = true;
  n->child_count = 0;
  n->left = n->right = const_cast<V*>(&r.value);
  return n;
}

}  // namespace binary_detail

// Median rule: `records` points at the first record of the range; lo and hi only give its size.
template <class Rule, class K, class V>
requires std::is_same_v<Rule, median_split> binary_node<K>
*build_binary_tree(record<K, V>* records, int lo, int hi) {
  const int n = hi - lo;
  const int h = n >> 1;
  if (n == 1) return binary_detail::leaf(records[0]);
  auto* node = new binary_node<K>;
  node->key = records[h].key;
  node->leaf_flag = false;
  if (n == 2) {
    node->child_count = 1;
    node->left = build_binary_tree<Rule>(records, lo, lo + h);
    node->right = &records[h].value;
    return node;
  }
  node->child_count = 2;
  node->left = build_binary_tree<Rule>(records, lo, lo + h);
  auto* right = build_binary_tree<Rule>(records + h + 1, lo + h + 1, hi);
  node->right = right;
  binary_detail::leftmost_leaf(right)->left = &records[h].value;
  return node;
}

// Random rule: `records` is the whole array and the range is records[lo .. hi - 1]. Split points
// are drawn in pre-order: a node's draw, then its left subtree's, then its right subtree's.
template <class Rule, class K, class V>
requires std::is_same_v<Rule, random_split> binary_node<K>
*build_binary_tree(record<K, V>* records, int lo, int hi) {
  const int n = hi - lo;
  if (n == 1) return binary_detail::leaf(records[lo]);
  auto* node = new binary_node<K>;
  node->leaf_flag = false;
  if (n == 2) {
    node->key = records[lo + 1].key;
    node->child_count = 1;
    node->left = build_binary_tree<Rule>(records, lo, lo + 1);
    node->right = &records[lo + 1].value;
    return node;
  }
  node->child_count = 2;
  const int m = lo + static_cast<int>(random_at_most(static_cast<unsigned long>(n - 3))) + 1;
  node->key = records[m].key;
  node->left = build_binary_tree<Rule>(records, lo, m);
  auto* right = build_binary_tree<Rule>(records, m + 1, hi);
  node->right = right;
  binary_detail::leftmost_leaf(right)->left = &records[m].value;
  return node;
}

// In-order walk shared by every layout built from a binary tree. Writes the subtree's keys in
// ascending order to keys[pos..] and returns the position after the last one; appends the
// values to values[value_count..], advancing value_count.
template <class K, class V>
int in_order_traversal(binary_node<K>* node, K* keys, int pos, V* values, int& value_count) {
  while (node->child_count == 2) {  // loop on the right so recursion only goes down the left
    pos = in_order_traversal(static_cast<binary_node<K>*>(node->left), keys, pos, values,
                             value_count);
    keys[pos++] = node->key;
    node = static_cast<binary_node<K>*>(node->right);
  }
  if (node->child_count == 1) {
    pos = in_order_traversal(static_cast<binary_node<K>*>(node->left), keys, pos, values,
                             value_count);
    keys[pos++] = node->key;
    values[value_count++] = *static_cast<V*>(node->right);
    return pos;
  }
  keys[pos++] = node->key;
  values[value_count++] = *static_cast<V*>(node->left);
  values[value_count++] = *static_cast<V*>(node->right);
  return pos;
}

// Releases every node of the tree at root (the records it points into are the caller's).
// Iterative, so that a deep random-split tree cannot overflow the stack.
template <class K>
void destroy_binary_tree(binary_node<K>* root) {
  if (root == nullptr) return;
  std::vector<binary_node<K>*> stack{root};
  while (!stack.empty()) {
    binary_node<K>* n = stack.back();
    stack.pop_back();
    if (n->child_count >= 1) stack.push_back(static_cast<binary_node<K>*>(n->left));
    if (n->child_count == 2) stack.push_back(static_cast<binary_node<K>*>(n->right));
    delete n;
  }
}
