// Reads a JPEG file back with libjpeg-turbo, for tests that check what the
// screenshot capture wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zym::testing {

struct DecodedJpeg {
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  // Sampling factors of the luma component (2 × 2 for 4:2:0) and of the
  // chroma components.
  int lumaH = 0, lumaV = 0, chromaH = 0, chromaV = 0;
  // The first entries of the luma and chroma quantisation tables.
  int lumaQuant0 = 0, chromaQuant0 = 0;
  bool progressive = false;
  std::vector<uint8_t> rgb;  // width × height × 3

  // Mean red, green and blue over [x0, x1) × [y0, y1).
  void Mean(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, double out[3]) const;
};

DecodedJpeg DecodeJpegFile(const std::string& path);
// Whether the file ends with the end-of-image marker.
bool JpegComplete(const std::string& path);

}  // namespace zym::testing
