// The library a C++ user reaches for when std::map is too slow: absl::btree_map, filled by
// inserting the keys in the order given, searched with upper_bound and one step back.
#pragma once

#include <absl/container/btree_map.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <utility>

namespace peers {

// Hands out memory through std::allocator and adds up what is held, so that the peer reports
// the bytes of its nodes as allocated rather than an estimate of a layout it does not publish.
template <class T>
struct counting_allocator {
  using value_type = T;

  std::size_t* held;

  explicit counting_allocator(std::size_t* counter) : held(counter) {}
  template <class U>
  counting_allocator(const counting_allocator<U>& o) : held(o.held) {}

  T* allocate(std::size_t n) {
    T* p = std::allocator<T>().allocate(n);
    *held += n * sizeof(T);
    return p;
  }
  void deallocate(T* p, std::size_t n) {
    *held -= n * sizeof(T);
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const counting_allocator<U>& o) const {
    return held == o.held;
  }
};

template <class K, class V>
class absl_btree {
 public:
  static constexpr const char* layout_name = "absl::btree_map";
  using key_type = K;
  using value_type = V;

  // keys distinct, at least one, in any order; values[i] belongs to keys[i].
  void build(std::span<const K> keys, std::span<const V> values) {
    map_.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) map_.insert({keys[i], values[i]});
  }

  // out[i]: the value of the largest key <= queries[i], or the smallest key's value below them all.
  void search(std::span<const K> queries, V* out) const {
    for (std::size_t i = 0; i < queries.size(); ++i) {
      auto it = map_.upper_bound(queries[i]);
      if (it != map_.begin()) --it;
      out[i] = it->second;
    }
  }

  std::size_t memory_bytes() const { return *held_; }

 private:
  using allocator = counting_allocator<std::pair<const K, V>>;

  // On the heap, so that the map's allocator keeps pointing at it when the peer moves.
  std::unique_ptr<std::size_t> held_ = std::make_unique<std::size_t>(0);
  absl::btree_map<K, V, std::less<K>, allocator> map_{allocator(held_.get())};
};

}  // namespace peers
