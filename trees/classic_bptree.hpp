// Classic B+ tree of order 255: nodes with fixed arrays of keys and pointers, a parent link and
// a leaf flag; leaves point at separately allocated records and chain to the right through
// entries[254]. Built only by repeated `insert`, which returns the (possibly new) root.
//
// Every allocation is checked: on failure the program prints one of four messages with perror
// and exits with status 1. destroy_tree releases nodes and records.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace classic {

constexpr int classic_order = 255;
constexpr int classic_max_keys = classic_order - 1;  // 254

template <class T>
struct node {
  void* entries[classic_order];  // children, or records with entries[254] = next leaf
  T keys[classic_max_keys];
  node* parent;
  bool leaf_flag;
  int key_count;
};

namespace classic_detail {

// Test hook: when set and it returns true for a message, that allocation is treated as failed.
using fail_hook = bool (*)(const char* what);
extern fail_hook allocation_fails;

[[noreturn]] void allocation_failed(const char* what);

template <class P>
P* checked(P* p, const char* what) {
  if (p == nullptr) allocation_failed(what);
  return p;
}

inline bool forced_failure(const char* what) {
  if (allocation_fails != nullptr && allocation_fails(what)) {
    errno = ENOMEM;
    return true;
  }
  return false;
}

template <class T>
node<T>* make_node(bool leaf) {
  constexpr const char* what = "Node creation.";
  node<T>* n = forced_failure(what) ? nullptr : new (std::nothrow) node<T>;  // not cleared
  checked(n, what);
  n->parent = nullptr;
  n->leaf_flag = leaf;
  n->key_count = 0;
  if (leaf) n->entries[classic_order - 1] = nullptr;
  return n;
}

template <class V>
V* make_record(V value) {
  constexpr const char* what = "Record creation.";
  V* r = forced_failure(what) ? nullptr : new (std::nothrow) V(value);
  return checked(r, what);
}

template <class T, class K>
node<T>* find_leaf(node<T>* root, const K& key) {
  node<T>* n = root;
  while (!n->leaf_flag) {
    int i = 0;
    while (i < n->key_count && n->keys[i] <= key) ++i;  // equal keys go right
    n = static_cast<node<T>*>(n->entries[i]);
  }
  return n;
}

template <class T>
node<T>* insert_into_parent(node<T>* root, node<T>* left, T key, node<T>* right);

}  // namespace classic_detail

// Length / 2 rounded up.
inline int cut(int length) { return length % 2 == 0 ? length / 2 : length / 2 + 1; }

// Inserts key and the child `right` (right of the child at left_index) into the full inner node
// old_node by splitting it; returns the root afterwards.
template <class T>
node<T>* insert_into_node_after_splitting(node<T>* root, node<T>* old_node, int left_index, T key,
                                          node<T>* right) {
  using namespace classic_detail;
  const char* pointers_what = "Temporary pointers array for splitting nodes.";
  const char* keys_what = "Temporary keys array for splitting nodes.";
  void** temp_pointers =
      forced_failure(pointers_what) ? nullptr : new (std::nothrow) void*[classic_order + 1];
  checked(temp_pointers, pointers_what);
  T* temp_keys = forced_failure(keys_what) ? nullptr : new (std::nothrow) T[classic_order];
  checked(temp_keys, keys_what);

  for (int i = 0, j = 0; i < old_node->key_count + 1; ++i, ++j) {
    if (j == left_index + 1) ++j;
    temp_pointers[j] = old_node->entries[i];
  }
  for (int i = 0, j = 0; i < old_node->key_count; ++i, ++j) {
    if (j == left_index) ++j;
    temp_keys[j] = old_node->keys[i];
  }
  temp_pointers[left_index + 1] = right;
  temp_keys[left_index] = key;

  const int split = cut(classic_order);  // 128
  node<T>* new_node = make_node<T>(false);
  old_node->key_count = 0;
  int i = 0;
  for (; i < split - 1; ++i) {
    old_node->entries[i] = temp_pointers[i];
    old_node->keys[i] = temp_keys[i];
    ++old_node->key_count;
  }
  old_node->entries[i] = temp_pointers[i];
  const T separator = temp_keys[split - 1];
  int j = 0;
  for (++i; i < classic_order; ++i, ++j) {
    new_node->entries[j] = temp_pointers[i];
    new_node->keys[j] = temp_keys[i];
    ++new_node->key_count;
  }
  new_node->entries[j] = temp_pointers[i];
  delete[] temp_pointers;
  delete[] temp_keys;

  new_node->parent = old_node->parent;
  for (int c = 0; c <= new_node->key_count; ++c) {
    static_cast<node<T>*>(new_node->entries[c])->parent = new_node;
  }
  return insert_into_parent(root, old_node, separator, new_node);
}

namespace classic_detail {

template <class T>
node<T>* insert_into_parent(node<T>* root, node<T>* left, T key, node<T>* right) {
  node<T>* parent = left->parent;
  if (parent == nullptr) {
    node<T>* top = make_node<T>(false);
    top->keys[0] = key;
    top->entries[0] = left;
    top->entries[1] = right;
    top->key_count = 1;
    left->parent = top;
    right->parent = top;
    return top;
  }
  int left_index = 0;
  while (left_index <= parent->key_count && parent->entries[left_index] != left) ++left_index;

  if (parent->key_count < classic_max_keys) {
    for (int i = parent->key_count; i > left_index; --i) {
      parent->entries[i + 1] = parent->entries[i];
      parent->keys[i] = parent->keys[i - 1];
    }
    parent->entries[left_index + 1] = right;
    parent->keys[left_index] = key;
    ++parent->key_count;
    return root;
  }
  return insert_into_node_after_splitting(root, parent, left_index, key, right);
}

// Position of the first key >= key.
template <class T, class K>
int insertion_point(const node<T>* leaf, const K& key, int count) {
  int p = 0;
  while (p < count && leaf->keys[p] < key) ++p;
  return p;
}

}  // namespace classic_detail

// Inserts the pair unless the key is present; returns the root afterwards.
template <class K, class V>
node<K>* insert(node<K>* root, K key, V value) {
  using namespace classic_detail;
  if (root == nullptr) {
    V* record = make_record(value);
    node<K>* leaf = make_node<K>(true);
    leaf->keys[0] = key;
    leaf->entries[0] = record;
    leaf->key_count = 1;
    return leaf;
  }
  node<K>* leaf = find_leaf(root, key);
  for (int i = 0; i < leaf->key_count; ++i) {
    if (leaf->keys[i] == key) return root;  // present: nothing changes
  }
  V* record = make_record(value);

  int p = insertion_point(leaf, key, leaf->key_count);
  if (leaf->key_count < classic_max_keys) {
    for (int i = leaf->key_count; i > p; --i) {
      leaf->keys[i] = leaf->keys[i - 1];
      leaf->entries[i] = leaf->entries[i - 1];
    }
    leaf->keys[p] = key;
    leaf->entries[p] = record;
    ++leaf->key_count;
    return root;
  }

  // Split the leaf; its temporaries are local to this call.
  node<K>* new_leaf = make_node<K>(true);
  K temp_keys[classic_order];
  void* temp_pointers[classic_order];
  for (int i = 0, j = 0; i < leaf->key_count; ++i, ++j) {
    if (j == p) ++j;
    temp_keys[j] = leaf->keys[i];
    temp_pointers[j] = leaf->entries[i];
  }
  temp_keys[p] = key;
  temp_pointers[p] = record;

  const int split = cut(classic_max_keys);  // 127
  leaf->key_count = 0;
  for (int i = 0; i < split; ++i) {
    leaf->keys[i] = temp_keys[i];
    leaf->entries[i] = temp_pointers[i];
    ++leaf->key_count;
  }
  for (int i = split, j = 0; i < classic_order; ++i, ++j) {
    new_leaf->keys[j] = temp_keys[i];
    new_leaf->entries[j] = temp_pointers[i];
    ++new_leaf->key_count;
  }
  new_leaf->entries[classic_order - 1] = leaf->entries[classic_order - 1];
  leaf->entries[classic_order - 1] = new_leaf;
  for (int i = leaf->key_count; i < classic_max_keys; ++i) leaf->entries[i] = nullptr;
  for (int i = new_leaf->key_count; i < classic_max_keys; ++i) new_leaf->entries[i] = nullptr;
  new_leaf->parent = leaf->parent;
  return insert_into_parent(root, leaf, new_leaf->keys[0], new_leaf);
}

// Releases every node of the tree at root and every record its leaves point at (records hold V).
template <class K, class V = K>
void destroy_tree(node<K>* root) {
  if (root == nullptr) return;
  std::vector<node<K>*> stack{root};
  while (!stack.empty()) {
    node<K>* n = stack.back();
    stack.pop_back();
    for (int i = 0; i < n->key_count; ++i) {
      if (n->leaf_flag) delete static_cast<V*>(n->entries[i]);
    }
    if (!n->leaf_flag) {
      for (int i = 0; i <= n->key_count; ++i) stack.push_back(static_cast<node<K>*>(n->entries[i]));
    }
    delete n;
  }
}

}  // namespace classic
