// Source trees that tests build by hand live until the test program ends and are released
// then, so that leak detection stays on for everything else. kept(root) registers a tree and
// hands its root back.
#pragma once

#include <functional>
#include <set>
#include <vector>

#include "trees/binary_tree.hpp"
#include "trees/classic_bptree.hpp"

namespace testing_support {

class tree_keeper {
 public:
  ~tree_keeper() {
    for (auto& release : releases_) release();
  }
  void add(std::function<void()> release) { releases_.push_back(std::move(release)); }

 private:
  std::vector<std::function<void()>> releases_;
};

inline tree_keeper& keeper() {
  static tree_keeper k;
  return k;
}

template <class K>
binary_node<K>* kept(binary_node<K>* root) {
  keeper().add([root] { destroy_binary_tree(root); });
  return root;
}

// Any node of a classic B+ tree: tests insert into kept trees and the root moves up, so the
// trees are released from their topmost node, each once.
template <class K>
classic::node<K>* kept(classic::node<K>* any) {
  static std::vector<classic::node<K>*>* nodes = [] {
    auto* v = new std::vector<classic::node<K>*>;
    keeper().add([v] {
      std::set<classic::node<K>*> tops;
      for (classic::node<K>* n : *v) {
        while (n->parent != nullptr) n = n->parent;
        tops.insert(n);
      }
      for (classic::node<K>* top : tops) classic::destroy_tree(top);
      delete v;
    });
    return v;
  }();
  if (any != nullptr) nodes->push_back(any);
  return any;
}

}  // namespace testing_support
