/*
 * Stands in for a graphics device when testing the screenshot path: it makes test pictures and a
 * worker that serves them to the helper slice by slice. A frame goes through Capture, then
 * CopyToSystemMemory, then WriteSlice until that returns true. The GraphicsDouble holds the
 * picture, the counters and the planned failures, so a test sets these beforehand and reads the
 * counts afterwards. Each planned failure is used up by one call.
 */
#include "testing/graphics_double.h"

#include <cstdlib>
#include <cstring>

#include "testing/jpeg_decode.h"

namespace zym::testing {

Picture Picture::Quadrants(uint32_t width, uint32_t height, bool rgba, size_t padding) {
  Picture p;
  p.width = width;
  p.height = height;
  // Padding widens each row in memory: width 4 with 8 bytes of padding gives a pitch of 24. Those
  // bytes keep the fill value 0xAB, so reading them as pixels shows up.
  p.pitch = size_t(width) * 4 + padding;
  p.rgba = rgba;
  p.bytes.assign(p.pitch * height, 0xAB);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Index 0 is top left, 1 top right, 2 bottom left and 3 bottom right. With an odd width of 5
      // the split is at 2, so the right side gets the extra column.
      const uint8_t* c = kQuadrantColours[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
      uint8_t* px = &p.bytes[y * p.pitch + x * 4];
      px[0] = rgba ? c[0] : c[2];
      px[1] = c[1];
      px[2] = rgba ? c[2] : c[0];
      px[3] = 0x7F;
    }
  }
  return p;
}

Picture Picture::Gradient(uint32_t width, uint32_t height, bool rgba) {
  Picture p;
  p.width = width;
  p.height = height;
  p.pitch = size_t(width) * 4;
  p.rgba = rgba;
  p.bytes.resize(p.pitch * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = &p.bytes[y * p.pitch + x * 4];
      px[0] = uint8_t(x * 255 / (width ? width : 1));
      px[1] = uint8_t(y * 255 / (height ? height : 1));
      // Wraps at 256, so x + y = 40 gives 280 - 256 = 24, which adds detail to the smooth ramps.
      px[2] = uint8_t((x + y) * 7);
      px[3] = 0xFF;
    }
  }
  return p;
}

namespace {

// Holds what a Direct3D worker holds: a captured copy of the target, then
// a processor-readable copy, mapped only for the duration of one slice.
class DoubleWorker : public CScreenShotHelperD3D::D3DWorker {
 public:
  DoubleWorker(GraphicsDouble& device, CScreenShotHelperD3D& helper) : D3DWorker(&device, helper), d_(device) {
    ++d_.workersMade;
    ++d_.workersLive;
  }
  ~DoubleWorker() override {
    // A worker dropped in the middle of a frame gives back what it still holds, so liveObjects can
    // show a leak.
    d_.liveObjects -= int(captured_) + int(staged_);
    --d_.workersLive;
  }

  bool Capture() override {
    if (d_.foreignFormats > 0) {
      --d_.foreignFormats;
      helper_.RefuseFormat();
      return false;
    }
    if (d_.captureFailures > 0) {
      --d_.captureFailures;
      return false;
    }
    // Capturing again before the copy reuses the held object, so it is not counted twice.
    if (!captured_) ++d_.liveObjects;
    captured_ = true;
    ++d_.captures;
    return true;
  }

  bool CopyToSystemMemory() override {
    if (d_.copyFailures > 0) {
      --d_.copyFailures;
      return false;
    }
    // The captured object becomes the staged one, which leaves the count alone; only an older
    // staged copy is given up. Holding both means 2 before and 1 after. With nothing captured the
    // result is false.
    if (staged_) --d_.liveObjects;
    staged_ = captured_;
    captured_ = false;
    ++d_.copies;
    return staged_;
  }

  bool WriteSlice() override {
    if (d_.mapFailures > 0) {
      --d_.mapFailures;
      return false;
    }
    const Picture& p = d_.picture;
    // A block of exactly the mapped size, freed at the unmap: a row read
    // past the last one, or kept past the slice, is a memory error.
    const size_t bytes = p.height == 0 ? 0 : p.pitch * (p.height - 1) + size_t(p.width) * 4;
    // The last row has no padding: width 4, pitch 24 and height 3 make 24 * 2 + 16 = 64 bytes, not
    // 72.
    uint8_t* block = nullptr;
    if (d_.copyOnMap) {
      block = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
      if (bytes) std::memcpy(block, p.bytes.data(), bytes);
    }
    const uint8_t* mapped = d_.copyOnMap ? block : p.bytes.data();
    ++d_.maps;
    // Read before the write, so the rows measured are those of the slice about to be written.
    const uint32_t before = helper_.currentWriteSlice();
    uint32_t begin = 0, end = 0;
    helper_.slicePlan().Rows(before, p.height, &begin, &end);
    if (end - begin > d_.largestSliceRows) d_.largestSliceRows = end - begin;
    const bool finished = helper_.WriteFrameSlice(p.width, p.height, p.pitch, mapped, p.rgba ? PixelFormat::kRGBX8 : PixelFormat::kBGRX8);
    std::free(block);
    // The staged copy lasts over all the slices of a frame and goes with the last one.
    if (finished && staged_) {
      staged_ = false;
      --d_.liveObjects;
    }
    return finished;
  }

 private:
  GraphicsDouble& d_;
  bool captured_ = false;
  bool staged_ = false;
};

}  // namespace

std::unique_ptr<CScreenShotHelperD3D::D3DWorker> GraphicsDouble::MakeWorker(GraphicsApi, void* device,
                                                                            CScreenShotHelperD3D& helper) {
  // The device pointer must be a GraphicsDouble, which has to outlive the worker because the
  // worker keeps a reference to it.
  return std::make_unique<DoubleWorker>(*static_cast<GraphicsDouble*>(device), helper);
}

}  // namespace zym::testing
