// The result entry of the batched searches that group their answers by leaf (VBP and gather):
// each entry carries the query it answers beside the value found.
#pragma once

template <class K, class V>
struct result_pair {
  K key;    // the query
  V value;  // the value of the largest key not greater than it
};
