#include "agent/screenshot/jpeg_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testing/capture_files.h"
#include "testing/graphics_double.h"
#include "testing/jpeg_decode.h"

namespace zym {
namespace {

using testing::DecodedJpeg;
using testing::DecodeJpegFile;
using testing::Picture;

class JpegFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir("zym-jpeg"); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  bool WriteWhole(const std::string& path, const Picture& p, bool rgba) {
    return writer_.Start(path.c_str(), p.width, p.height, rgba ? PixelFormat::kRGBX8 : PixelFormat::kBGRX8) &&
           writer_.AddRows(p.bytes.data(), p.pitch, 0, p.height) && writer_.Finish();
  }

  std::string dir_;
  JpegWriter writer_;
};

TEST_F(JpegFile, EncodesEitherByteOrderAtQualityFiftyInFourTwoZero) {
  for (bool rgba : {false, true}) {
    SCOPED_TRACE(rgba ? "RGBA" : "BGRX");
    const std::string path = Path(rgba ? "rgba.jpg" : "bgrx.jpg");
    // Rows carry padding past their last pixel, as a mapped surface's do.
    const Picture p = Picture::Quadrants(64, 48, rgba, 12);
    ASSERT_TRUE(WriteWhole(path, p, rgba));
    const DecodedJpeg d = DecodeJpegFile(path);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 64u);
    EXPECT_EQ(d.height, 48u);
    EXPECT_EQ(d.lumaH, 2);
    EXPECT_EQ(d.lumaV, 2);
    EXPECT_EQ(d.chromaH, 1);
    EXPECT_EQ(d.chromaV, 1);
    // The standard tables unscaled: quality 50.
    EXPECT_EQ(d.lumaQuant0, 16);
    EXPECT_EQ(d.chromaQuant0, 17);
    EXPECT_FALSE(d.progressive);
    // Each quadrant's mean colour is its drawn colour within JPEG tolerance.
    EXPECT_LT(testing::QuadrantError(d, 4), 12.0);
  }
}

TEST_F(JpegFile, TheSamePixelsUnderTheOtherFlagExchangeRedAndBlue) {
  const Picture p = Picture::Quadrants(32, 32, false);
  ASSERT_TRUE(WriteWhole(Path("swapped.jpg"), p, true));
  const DecodedJpeg d = DecodeJpegFile(Path("swapped.jpg"));
  ASSERT_TRUE(d.ok);
  EXPECT_LT(testing::QuadrantError(d, 4, true), 12.0);
  EXPECT_GT(testing::QuadrantError(d, 4), 200.0);
}

// Quadrants of `colours` in a wide format: 10-bit channels whose top 8 bits
// are the colour, or half floats in linear light that display as it.
uint16_t Half(double v) {
  if (v <= 0) return 0;
  int exponent = 0;
  const double m = std::frexp(v, &exponent);  // v = m * 2^exponent, m in [0.5, 1)
  if (exponent < -13) return uint16_t(std::lround(v * 16777216.0));  // subnormal: units of 2^-24
  return uint16_t(((exponent + 14) << 10) | (uint32_t(std::lround(m * 2048)) - 1024));
}

std::vector<uint8_t> WidePicture(PixelFormat format, uint32_t w, uint32_t h, const uint16_t (&halves)[4][3]) {
  std::vector<uint8_t> bytes(size_t(w) * h * PixelBytes(format));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const int q = (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0);
      uint8_t* px = &bytes[(size_t(y) * w + x) * PixelBytes(format)];
      const uint16_t one = 0x3C00;
      const uint16_t rgba[4] = {halves[q][0], halves[q][1], halves[q][2], one};
      std::memcpy(px, rgba, sizeof rgba);
    }
  }
  return bytes;
}

std::vector<uint8_t> WidePicture(PixelFormat format, uint32_t w, uint32_t h, const uint8_t (&colours)[4][3]) {
  if (format == PixelFormat::kRGBA16F) {
    uint16_t halves[4][3];
    for (int q = 0; q < 4; ++q)
      for (int k = 0; k < 3; ++k) halves[q][k] = Half(testing::SrgbToLinear(colours[q][k] / 255.0));
    return WidePicture(format, w, h, halves);
  }
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* c = colours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
      auto ten = [](uint8_t v) { return uint32_t(v) << 2 | uint32_t(v) >> 6; };
      const uint32_t low = ten(format == PixelFormat::kRGB10A2 ? c[0] : c[2]);
      const uint32_t high = ten(format == PixelFormat::kRGB10A2 ? c[2] : c[0]);
      const uint32_t v = low | ten(c[1]) << 10 | high << 20 | 3u << 30;
      std::memcpy(&bytes[(size_t(y) * w + x) * 4], &v, 4);
    }
  }
  return bytes;
}

TEST_F(JpegFile, TenBitAndHalfFloatRowsAreEncodedAsDisplayed) {
  constexpr uint32_t w = 48, h = 40;
  for (PixelFormat format : {PixelFormat::kRGB10A2, PixelFormat::kBGR10A2, PixelFormat::kRGBA16F}) {
    SCOPED_TRACE(int(format));
    const std::vector<uint8_t> bytes = WidePicture(format, w, h, testing::kMidtoneColours);
    const std::string path = Path("wide.jpg");
    ASSERT_TRUE(writer_.Start(path.c_str(), w, h, format));
    // In bands of rows that do not fall on the converter's own.
    const size_t pitch = size_t(w) * PixelBytes(format);
    for (uint32_t row = 0; row < h; row += 13)
      ASSERT_TRUE(writer_.AddRows(bytes.data(), pitch, row, std::min(h, row + 13)));
    ASSERT_TRUE(writer_.Finish());
    const DecodedJpeg d = DecodeJpegFile(path);
    ASSERT_TRUE(d.ok);
    EXPECT_LT(testing::QuadrantError(d, 4, testing::kMidtoneColours), 6.0);
  }
}

TEST_F(JpegFile, HalfFloatsOutsideZeroToOneAreClamped) {
  // Per quadrant the values that must show as red, green, blue and white:
  // infinities, NaNs, negatives, zero's two signs, a subnormal, values
  // above one and the largest half.
  const uint16_t halves[4][3] = {{0x7C00, 0xBC00, 0x7E00},
                                 {0x8000, 0x4000, 0xFC00},
                                 {0x0001, 0x0000, 0x7BFF},
                                 {0x3C00, 0x3C01, 0x5640}};
  constexpr uint32_t w = 32, h = 32;
  const std::vector<uint8_t> bytes = WidePicture(PixelFormat::kRGBA16F, w, h, halves);
  const std::string path = Path("clamped.jpg");
  ASSERT_TRUE(writer_.Start(path.c_str(), w, h, PixelFormat::kRGBA16F));
  ASSERT_TRUE(writer_.AddRows(bytes.data(), size_t(w) * 8, 0, h));
  ASSERT_TRUE(writer_.Finish());
  const DecodedJpeg d = DecodeJpegFile(path);
  ASSERT_TRUE(d.ok);
  EXPECT_LT(testing::QuadrantError(d, 4), 12.0);
}

TEST_F(JpegFile, OnePixelMakesAValidFile) {
  Picture p;
  p.width = p.height = 1;
  p.pitch = 4;
  p.bytes = {0, 0, 255, 0};  // red in B, G, R, X
  ASSERT_TRUE(WriteWhole(Path("one.jpg"), p, false));
  const DecodedJpeg d = DecodeJpegFile(Path("one.jpg"));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 1u);
  EXPECT_EQ(d.height, 1u);
  EXPECT_NEAR(d.rgb[0], 255, 12);
  EXPECT_NEAR(d.rgb[2], 0, 12);
}

TEST_F(JpegFile, TheFileIsWholeOnlyAfterItsLastRows) {
  const Picture p = Picture::Quadrants(640, 480, false);
  const std::string path = Path("bands.jpg");
  ASSERT_TRUE(writer_.Start(path.c_str(), p.width, p.height, PixelFormat::kBGRX8));
  for (uint32_t row = 0; row < p.height; row += 96) {
    EXPECT_FALSE(testing::JpegComplete(path));
    ASSERT_TRUE(writer_.AddRows(p.bytes.data(), p.pitch, row, row + 96));
  }
  EXPECT_FALSE(testing::JpegComplete(path));
  ASSERT_TRUE(writer_.Finish());
  EXPECT_FALSE(writer_.started());
  EXPECT_TRUE(testing::JpegComplete(path));
  EXPECT_TRUE(DecodeJpegFile(path).ok);
}

TEST_F(JpegFile, RefusesWhatCannotBeStartedAndLeavesNoFile) {
  const Picture p = Picture::Quadrants(8, 8, false);
  EXPECT_FALSE(writer_.Start(Path("wide0.jpg").c_str(), 0, 8, PixelFormat::kBGRX8));
  EXPECT_FALSE(writer_.Start(Path("high0.jpg").c_str(), 8, 0, PixelFormat::kBGRX8));
  EXPECT_FALSE(writer_.Start(Path("too-wide.jpg").c_str(), 70000, 8, PixelFormat::kBGRX8));
  EXPECT_FALSE(writer_.Start((dir_ + "/missing/x.jpg").c_str(), 8, 8, PixelFormat::kBGRX8));
  EXPECT_FALSE(writer_.Start(nullptr, 8, 8, PixelFormat::kBGRX8));
  EXPECT_TRUE(testing::ListFiles(dir_).empty());
  // Still usable afterwards.
  EXPECT_TRUE(WriteWhole(Path("after.jpg"), p, false));
  EXPECT_TRUE(DecodeJpegFile(Path("after.jpg")).ok);
}

TEST_F(JpegFile, RowsOutOfOrderOrPastTheImageAbandonIt) {
  const Picture p = Picture::Quadrants(16, 16, false);
  const uint32_t spans[][2] = {{1, 4}, {0, 17}, {4, 2}};
  for (const auto& s : spans) {
    ASSERT_TRUE(writer_.Start(Path("bad.jpg").c_str(), 16, 16, PixelFormat::kBGRX8));
    EXPECT_FALSE(writer_.AddRows(p.bytes.data(), p.pitch, s[0], s[1])) << s[0] << ".." << s[1];
    EXPECT_FALSE(writer_.started());
    EXPECT_FALSE(writer_.Finish());
  }
  // Finishing before every row is in fails, and closes the file.
  ASSERT_TRUE(writer_.Start(Path("short.jpg").c_str(), 16, 16, PixelFormat::kBGRX8));
  ASSERT_TRUE(writer_.AddRows(p.bytes.data(), p.pitch, 0, 8));
  EXPECT_FALSE(writer_.Finish());
  EXPECT_FALSE(writer_.started());
}

#if defined(__linux__)
TEST_F(JpegFile, AFullDiskAbandonsTheFileAndTheWriterRecovers) {
  // Noise does not compress: the encoder's output buffer fills and the
  // first write to the full device fails.
  Picture p = Picture::Quadrants(512, 512, false);
  std::mt19937 random(7);
  for (uint8_t& b : p.bytes) b = uint8_t(random());
  ASSERT_TRUE(writer_.Start("/dev/full", p.width, p.height, PixelFormat::kBGRX8));
  bool failed = false;
  for (uint32_t row = 0; row < p.height && !failed; row += 32)
    failed = !writer_.AddRows(p.bytes.data(), p.pitch, row, row + 32);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(writer_.started());
  EXPECT_TRUE(WriteWhole(Path("after.jpg"), Picture::Quadrants(16, 16, false), false));
  EXPECT_TRUE(DecodeJpegFile(Path("after.jpg")).ok);
}
#endif

}  // namespace
}  // namespace zym
