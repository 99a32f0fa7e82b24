// Baseline JPEG files encoded a band of rows at a time from the caller's
// pixels (4 or 8 bytes each), so that encoding a frame can be spread over
// several frame ends. Render thread only; one image at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace zym {

// The pixel layouts the writer takes, as render targets hold them. The
// 8-bit ones are encoded straight from the caller's rows; the others are
// converted to 8 bits a band of rows at a time on the way to the encoder.
enum class PixelFormat : uint8_t {
  kBGRX8,    // bytes B, G, R, X
  kRGBX8,    // bytes R, G, B, X
  kRGB10A2,  // 32 bits, red in bits 0-9, green 10-19, blue 20-29: the top 8 bits of each
  kBGR10A2,  // 32 bits, blue in bits 0-9, green 10-19, red 20-29
  kRGBA16F,  // four half floats R, G, B, A in linear light: clamped to [0, 1], then the sRGB curve
};

inline size_t PixelBytes(PixelFormat format) { return format == PixelFormat::kRGBA16F ? 8 : 4; }

class JpegWriter {
 public:
  JpegWriter();
  ~JpegWriter();
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  // Opens `path` (truncating it) and starts an image of width × height
  // pixels of `format`. Quality 50, 4:2:0. False when the file cannot be
  // opened or the encoder cannot start (a size of 0, no memory); then no
  // file is left behind.
  bool Start(const char* path, uint32_t width, uint32_t height, PixelFormat format);

  // Encodes rows [begin, end) of the image whose first row is `pixels` and
  // whose rows are `pitch` bytes apart. Rows must come in order and stay
  // below the started height. False once the file or the encoder has
  // failed; the image is then abandoned and the partial file closed.
  bool AddRows(const uint8_t* pixels, size_t pitch, uint32_t begin, uint32_t end);

  // Writes the rest of the image and the end marker and closes the file.
  // False when any of that failed (the file is closed all the same).
  bool Finish();

  // Stops an image under way and closes its file, keeping what was written.
  void Abandon();

  // Whether an image is under way (between Start and Finish or Abandon).
  bool started() const { return file_ != nullptr; }
  // Rows encoded so far in the current image.
  uint32_t rowsDone() const { return rowsDone_; }

  struct Encoder;

 private:
  void CloseFile();

  // Encodes n rows from pointers to the caller's rows.
  bool Encode(const uint8_t* const* rows, uint32_t n);

  std::unique_ptr<Encoder> encoder_;
  PixelFormat format_ = PixelFormat::kBGRX8;
  // One band of converted rows; grown at a start, kept across images.
  std::vector<uint8_t> band_;
  FILE* file_ = nullptr;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t rowsDone_ = 0;
};

}  // namespace zym
