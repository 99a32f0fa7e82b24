#include "agent/screenshot/jpeg_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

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
    return writer_.Start(path.c_str(), p.width, p.height, rgba) &&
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
  ASSERT_TRUE(writer_.Start(path.c_str(), p.width, p.height, false));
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
  EXPECT_FALSE(writer_.Start(Path("wide0.jpg").c_str(), 0, 8, false));
  EXPECT_FALSE(writer_.Start(Path("high0.jpg").c_str(), 8, 0, false));
  EXPECT_FALSE(writer_.Start(Path("too-wide.jpg").c_str(), 70000, 8, false));
  EXPECT_FALSE(writer_.Start((dir_ + "/missing/x.jpg").c_str(), 8, 8, false));
  EXPECT_FALSE(writer_.Start(nullptr, 8, 8, false));
  EXPECT_TRUE(testing::ListFiles(dir_).empty());
  // Still usable afterwards.
  EXPECT_TRUE(WriteWhole(Path("after.jpg"), p, false));
  EXPECT_TRUE(DecodeJpegFile(Path("after.jpg")).ok);
}

TEST_F(JpegFile, RowsOutOfOrderOrPastTheImageAbandonIt) {
  const Picture p = Picture::Quadrants(16, 16, false);
  const uint32_t spans[][2] = {{1, 4}, {0, 17}, {4, 2}};
  for (const auto& s : spans) {
    ASSERT_TRUE(writer_.Start(Path("bad.jpg").c_str(), 16, 16, false));
    EXPECT_FALSE(writer_.AddRows(p.bytes.data(), p.pitch, s[0], s[1])) << s[0] << ".." << s[1];
    EXPECT_FALSE(writer_.started());
    EXPECT_FALSE(writer_.Finish());
  }
  // Finishing before every row is in fails, and closes the file.
  ASSERT_TRUE(writer_.Start(Path("short.jpg").c_str(), 16, 16, false));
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
  ASSERT_TRUE(writer_.Start("/dev/full", p.width, p.height, false));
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
