// Every program of the suite in one list: the typed reference test and the benchmarks run each
// program's stage from here, so a program added to this list is checked and measured with the
// others.
#pragma once

#include <tuple>

#include "programs/btree_find_int/program.hpp"
#include "programs/fast_randbin_double/program.hpp"
#include "programs/gather_balbin_int_omp/program.hpp"
#include "programs/gather_bptree_double_omp/program.hpp"
#include "programs/gather_randbin_int_omp/program.hpp"
#include "programs/peer_absl_btree_int/program.hpp"
#include "programs/peer_eytzinger_double/program.hpp"
#include "programs/peer_eytzinger_float/program.hpp"
#include "programs/peer_eytzinger_int/program.hpp"
#include "programs/peer_eytzinger_int64/program.hpp"
#include "programs/peer_sorted_array_double/program.hpp"
#include "programs/peer_sorted_array_float/program.hpp"
#include "programs/peer_sorted_array_int/program.hpp"
#include "programs/peer_sorted_array_int64/program.hpp"
#include "programs/peer_static_btree_double/program.hpp"
#include "programs/peer_static_btree_float/program.hpp"
#include "programs/peer_static_btree_int/program.hpp"
#include "programs/peer_static_btree_int64/program.hpp"
#include "programs/peer_std_map_int/program.hpp"
#include "programs/seg_bptree_double/program.hpp"
#include "programs/seg_btree_float/program.hpp"
#include "programs/vbp_balbin_double_omp/program.hpp"
#include "programs/vbp_balbin_double_seq/program.hpp"
#include "programs/vbp_balbin_int_omp/program.hpp"
#include "programs/vbp_btree_int_omp/program.hpp"
#include "programs/vbp_btree_int_stats/program.hpp"
#include "programs/vbp_randbin_float_omp/program.hpp"
#include "programs/vbp_randbin_int_seq/program.hpp"

namespace programs {

using all = std::tuple<btree_find_int, vbp_btree_int_omp, vbp_btree_int_stats, seg_btree_float,
                       vbp_balbin_double_omp, vbp_randbin_float_omp, vbp_balbin_int_omp,
                       vbp_balbin_double_seq, vbp_randbin_int_seq, gather_bptree_double_omp,
                       gather_randbin_int_omp, gather_balbin_int_omp, seg_bptree_double,
                       fast_randbin_double, peer_sorted_array_int, peer_std_map_int,
                       peer_absl_btree_int, peer_eytzinger_int, peer_static_btree_int,
                       peer_sorted_array_float, peer_eytzinger_float, peer_static_btree_float,
                       peer_sorted_array_double, peer_eytzinger_double, peer_static_btree_double,
                       peer_sorted_array_int64, peer_eytzinger_int64, peer_static_btree_int64>;

}  // namespace programs
