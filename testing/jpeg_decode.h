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

// The test picture's quadrants: top left red, top right green, bottom left
// blue, bottom right white (red, green, blue each).
extern const uint8_t kQuadrantColours[4][3];
// The largest difference, over quadrants and channels, between a quadrant's
// mean colour (`margin` pixels away from its edges) and its colour in
// kQuadrantColours, red and blue exchanged when `swapRedBlue`.
double QuadrantError(const DecodedJpeg& d, uint32_t margin, bool swapRedBlue = false);
// The same against another picture's quadrant colours.
double QuadrantError(const DecodedJpeg& d, uint32_t margin, const uint8_t (&colours)[4][3], bool swapRedBlue = false);
// Quadrant colours away from 0 and 255, where a wrong transfer curve or
// a lost bit shows: orange, green, blue and middle grey.
extern const uint8_t kMidtoneColours[4][3];
// The sRGB curve's inverse: the linear light a displayed value in [0, 1]
// stands for.
double SrgbToLinear(double c);
// Whether the file ends with the end-of-image marker.
bool JpegComplete(const std::string& path);

}  // namespace zym::testing
