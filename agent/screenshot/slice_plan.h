// How a frame of h rows is cut into write slices of h / fw rows, one slice
// per frame end.
#pragma once

#include <cstdint>

namespace zym {

struct SlicePlan {
  uint32_t rowsPerSlice = 0;
  uint32_t sliceCount = 1;

  // The plan for a configured height h in fw slices; false (and the plan
  // untouched) unless 1 <= fw <= h, the only values that give whole rows.
  bool Configure(uint32_t h, uint32_t fw) {
    if (h == 0 || fw == 0 || fw > h) return false;
    rowsPerSlice = h / fw;
    sliceCount = uint32_t((uint64_t(h) + rowsPerSlice - 1) / rowsPerSlice);
    return true;
  }

  // Rows [begin, end) of slice `slice` in an image of `height` rows: whole
  // slices of rowsPerSlice rows, the last one up to the image's height.
  // Rows at or past `height` are never part of a slice.
  void Rows(uint32_t slice, uint32_t height, uint32_t* begin, uint32_t* end) const {
    const uint64_t first = uint64_t(slice) * rowsPerSlice;
    const uint64_t last = slice + 1 >= sliceCount ? height : first + rowsPerSlice;
    *begin = uint32_t(first < height ? first : height);
    *end = uint32_t(last < height ? last : height);
  }
};

}  // namespace zym
