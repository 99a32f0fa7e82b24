// A sorted set of keys behind a one-word filter, for the sets a hot path
// asks on every call and that rarely change (the kit's methods, runtime
// wrapper keys): a key not in the set is almost always refused by one bit
// test, a key in it is confirmed by a binary search. Exact: the filter
// holds the bit of every key added, so it never refuses a member.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zym {

struct FlatKeySet {
  uint64_t filter = 0;
  std::vector<uint64_t> keys;  // sorted, unique

  static uint64_t Bit(uint64_t key) { return uint64_t(1) << ((key * 0x9E3779B97F4A7C15ull) >> 58); }
  bool Has(uint64_t key) const {
    return (filter & Bit(key)) != 0 && std::binary_search(keys.begin(), keys.end(), key);
  }
  // May throw when memory runs out; the set is then unchanged.
  void Add(uint64_t key) {
    auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it == keys.end() || *it != key) keys.insert(it, key);
    filter |= Bit(key);
  }
};

}  // namespace zym
