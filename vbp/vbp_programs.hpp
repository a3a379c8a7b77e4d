// The seven VBP programs' constants and their stages in the shared driver.
#pragma once

#include <vector>

#include "harness/driver.hpp"
#include "harness/sources.hpp"
#include "vbp/vbp_binary_build.hpp"
#include "vbp/vbp_config.hpp"
#include "vbp/vbp_tree.hpp"

namespace vbp {

//                          kernel                page bits of  F  slots threads batch  S
using btree_int_omp = config<kernel_4x_int_128, 19, 8, 32, 8, 512, 32>;
using btree_int_stats = config<kernel_8x_int_256, 19, 16, 32, 0, 0, 32, false, true>;
using balbin_double_omp = config<kernel_4x_double_256, 255, 8, 512, 6, 384, 512>;
using randbin_float_omp = config<kernel_4x_float_128, 511, 8, 1024, 2, 128, 1024>;
using balbin_int_omp = config<kernel_8x_int_256, 1023, 16, 1024, 2, 128, 1024>;
using balbin_double_seq = config<kernel_4x_double_256, 255, 8, 512, 0, 0, 512, true>;
using randbin_int_seq = config<kernel_4x_int_128, 511, 8, 1024, 0, 0, 1024>;

// The B+ tree map's embedded layout members: a VBP layout with constants C, no seg layout.
template <class C>
struct btree_layouts {
  template <class N, class I, class L, class K, class V>
  using vbp = vbp_tree<N, I, L, K, V, C>;
  template <class N, class I, class L, class K, class V>
  using seg = no_layout;
};

// Driver stage over the B+ tree map: the layout is the tree's own vbp_layout member.
template <class C>
struct btree_stage {
  using source_type = harness::btree_map_source<int, btree_layouts<C>>;
  using result_type = result_pair<int, int>;
  static constexpr long capacity = harness::max_value_cnt;
  static constexpr bool needs_keys = true;  // the build reads the root

  void build(source_type& source, const harness::run_params&) {
    source.tree.vbp_layout.vbp_transform_tree(source.tree.root);
  }
  void search(source_type& source, std::vector<int>& queries, result_type* results) {
    source.tree.vbp_layout.vbp_search(&queries, results);
  }
};

// Driver stage over a binary search tree with split rule Rule: the layout is the stage's own.
template <class C, class Rule>
struct binary_stage {
  using key_type = typename C::key_type;
  using source_type = harness::binary_tree_source<key_type, Rule>;
  using tree_type = vbp_tree<binary_node<key_type>, binary_node<key_type>, binary_node<key_type>,
                             key_type, key_type, C>;
  using result_type = result_pair<key_type, key_type>;
  static constexpr long capacity = harness::max_value_cnt;
  static constexpr bool needs_keys = true;  // the padded tree needs at least one key

  tree_type layout{};

  void build(source_type& source, const harness::run_params& p) {
    build_from_binary_tree(layout, source.root(), p.value_cnt);  // keys kept to the end of the run
  }
  void search(source_type&, std::vector<key_type>& queries, result_type* results) {
    layout.vbp_search(&queries, results);
  }
};

}  // namespace vbp
