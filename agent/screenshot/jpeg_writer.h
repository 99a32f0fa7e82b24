// Baseline JPEG files encoded a band of rows at a time, straight from the
// caller's pixels (4 bytes each), so that encoding a frame can be spread
// over several frame ends. Render thread only; one image at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace zym {

class JpegWriter {
 public:
  JpegWriter();
  ~JpegWriter();
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  // Opens `path` (truncating it) and starts an image of width × height
  // pixels whose bytes are R, G, B, X when `rgba`, else B, G, R, X. Quality
  // 50, 4:2:0. False when the file cannot be opened or the encoder cannot
  // start (a size of 0, no memory); then no file is left behind.
  bool Start(const char* path, uint32_t width, uint32_t height, bool rgba);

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

  struct Encoder;

 private:
  void CloseFile();

  std::unique_ptr<Encoder> encoder_;
  FILE* file_ = nullptr;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t rowsDone_ = 0;
};

}  // namespace zym
