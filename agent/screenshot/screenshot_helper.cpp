/*
 * Takes one screenshot at a time and spreads the work over several frames, so that no single frame
 * pays for all of it. _readState carries the hand-off: a request claims IDLE and leaves a file
 * name, OnEndDraw captures, the next OnBeginDraw copies to system memory, and later frame ends
 * write the JPEG slice by slice until the state is IDLE again. The Direct3D helper passes the
 * device steps to a worker, which is replaced whenever a device is attached.
 */
#include "agent/screenshot/screenshot_helper.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "agent/base/boundary.h"
#include "agent/platform/platform.h"
#include "agent/screenshot/d3d_workers.h"
#include "agent/screenshot/trace.h"

namespace zym {
namespace {

constinit std::atomic<CScreenShotHelperD3D::WorkerFactory> gWorkerFactory{nullptr};
constinit std::atomic<bool> gLossReported{false};

// The scan stops at `bytes`, so an unterminated buffer is not overrun; with 4 bytes, "abc" fits
// and "abcd" does not, as the terminator needs a place.
bool FitsText(const char* text, size_t bytes) { return text != nullptr && ::strnlen(text, bytes) < bytes; }

}  // namespace

CScreenShotHelperBase::~CScreenShotHelperBase() = default;

// Checks everything before changing anything, so refused settings leave a running capture alone.
// Accepted ones end it, since a new slice plan would break the row order of a half-written file.
bool CScreenShotHelperBase::Configure(const CaptureSettings& settings) {
  SlicePlan plan;
  if (!plan.Configure(settings.h, settings.fw) || !FitsText(settings.directory, kTextBytes)) return false;
  AbandonCapture();
  width_ = settings.w;
  height_ = settings.h;
  plan_ = plan;
  std::memcpy(outputDirectory_, settings.directory, sizeof outputDirectory_);
  ScreenshotTrace("Base Init w %d, h %d, fc %d, fr %d, fw %d, path %s\n", int(settings.w), int(settings.h),
                  int(settings.fc), int(settings.fr), int(settings.fw), outputDirectory_);
  return true;
}

bool CScreenShotHelperBase::RequestScreenshot(const char* name) {
  if (!FitsText(name, kTextBytes) || !Ready()) return false;
  // Claiming the idle state first keeps two callers from writing the name
  // at once; the render thread reads it only after WAIT_FOR_SCREENSHOT.
  int32_t expected = IDLE;
  if (!_readState.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) {
    ScreenshotTrace("Screenshot was skipped because the previous screenshot is not completed yet !  file name %s",
                    name);
    return false;
  }
  std::memcpy(fileName_, name, std::strlen(name) + 1);
  // The release publishes fileName_ to the acquiring load in OnEndDraw.
  _readState.store(WAIT_FOR_SCREENSHOT, std::memory_order_release);
  ScreenshotTrace("_readState -> WAIT_FOR_SCREENSHOT  file name %s\n", name);
  return true;
}

// A new request is captured in the same call that finds it. A failed Capture leaves
// WAIT_FOR_CAPTURE in place, so the next frame end tries again.
void CScreenShotHelperBase::OnEndDraw() {
  int32_t state = _readState.load(std::memory_order_acquire);
  if (state == WRITING) {
    if (WriteSlice()) {
      currentWriteSlice_ = 0;
      _readState.store(IDLE, std::memory_order_release);
    }
    return;
  }
  if (state == WAIT_FOR_SCREENSHOT) {
    // The device went away between the request and this frame.
    if (!Ready()) {
      _readState.store(IDLE, std::memory_order_release);
      return;
    }
    state = WAIT_FOR_CAPTURE;
    _readState.store(state, std::memory_order_relaxed);
  }
  if (state == WAIT_FOR_CAPTURE && Capture()) _readState.store(WAIT_FOR_COPY, std::memory_order_relaxed);
}

// A failed copy is retried at the next call. The copy itself enters WRITING, so the first
// WriteSlice can come before any PrepareSlice.
void CScreenShotHelperBase::OnBeginDraw() {
  const int32_t state = _readState.load(std::memory_order_acquire);
  if (state == WRITING) {
    PrepareSlice();
  } else if (state == WAIT_FOR_COPY && CopyToSystemMemory()) {
    _readState.store(WRITING, std::memory_order_relaxed);
  }
}

// True means the screenshot is over, whether written or lost; OnEndDraw then resets the slice
// counter. With a plan of 4 slices, three calls return false and the fourth finishes the file.
bool CScreenShotHelperBase::WriteFrameSlice(uint32_t width, uint32_t height, size_t pitch, const uint8_t* pixels,
                                            PixelFormat format) {
  if (currentWriteSlice_ == 0) {
    // A path that does not fit, a folder that does not exist or cannot be
    // written: no file, and the helper is free for the next request.
    const int n = std::snprintf(path_, sizeof path_, "%s%s.jpg", outputDirectory_, fileName_);
    if (n < 0 || size_t(n) >= sizeof path_) {
      path_[0] = '\0';
      LoseFile("a path longer than 299 bytes", false);
      return true;
    }
    if (!writer_.Start(path_, width, height, format)) {
      // Nothing is removed here: Start leaves no file of its own, and a refused path may be one
      // that another writer has open.
      LoseFile("the file cannot be created", false);
      return true;
    }
    ScreenshotTrace("Writing JPEG image to file: %s\n", path_);
  }
  uint32_t begin = 0, end = 0;
  plan_.Rows(currentWriteSlice_, height, &begin, &end);
  // A failed write (a full disk) ends the screenshot; no half file stays.
  if (!writer_.AddRows(pixels, pitch, begin, end)) {
    LoseFile("a write failed", true);
    return true;
  }
  if (++currentWriteSlice_ < plan_.sliceCount) return false;
  if (!writer_.Finish()) LoseFile("a write failed", true);
  return true;
}

// Every loss is counted, but only the first in the process is printed. path_ is cleared last
// because both the removal and the message use it.
void CScreenShotHelperBase::LoseFile(const char* why, bool remove) {
  if (remove) std::remove(path_);
  CountDrop(DropCause::kScreenshotNotWritten);
  if (!gLossReported.exchange(true, std::memory_order_relaxed)) {
    char line[kPathBytes + 128];
    std::snprintf(line, sizeof line, "zym: a screenshot was not written: %s (%s); later ones are only counted\n", why,
                  path_);
    platform::WriteDiagnostic(line);
  }
  path_[0] = '\0';
}

// Ends the capture instead of letting it be retried each frame. A capture or copy step that calls
// this must return false, or its caller would overwrite IDLE.
void CScreenShotHelperBase::RefuseFormat() {
  AbandonCapture();
  CountDrop(DropCause::kScreenshotFormat);
}

// A request still being claimed or waiting is kept, because its name belongs to the requesting
// thread or has yet to be used. The writer closes the file before it is removed.
void CScreenShotHelperBase::AbandonCapture() {
  if (writer_.started()) {
    writer_.Abandon();
    std::remove(path_);
  }
  path_[0] = '\0';
  currentWriteSlice_ = 0;
  const int32_t state = _readState.load(std::memory_order_acquire);
  if (state == WAIT_FOR_CAPTURE || state == WAIT_FOR_COPY || state == WRITING)
    _readState.store(IDLE, std::memory_order_release);
}

CScreenShotHelperD3D::~CScreenShotHelperD3D() { DetachDevice(); }

bool CScreenShotHelperD3D::ConfigureWithDevice(const CaptureSettings& settings, GraphicsApi api, void* device) {
  if (!Configure(settings)) return false;
  return AttachDevice(api, device);
}

// The flag falls before the worker is destroyed, and AttachDevice raises it only once a new worker
// is in place.
void CScreenShotHelperD3D::DetachDevice() {
  AbandonCapture();
  hasWorker_.store(false, std::memory_order_release);
  worker_.reset();
}

bool CScreenShotHelperD3D::AttachDevice(GraphicsApi api, void* device) {
  DetachDevice();
  if (device == nullptr) return false;
  WorkerFactory factory = gWorkerFactory.load(std::memory_order_acquire);
  if (factory == nullptr) factory = MakeDirect3DWorker;
  worker_ = factory(api, device, *this);
  hasWorker_.store(worker_ != nullptr, std::memory_order_release);
  return worker_ != nullptr;
}

bool CScreenShotHelperD3D::Capture() { return worker_ != nullptr && worker_->Capture(); }

bool CScreenShotHelperD3D::CopyToSystemMemory() { return worker_ != nullptr && worker_->CopyToSystemMemory(); }

void CScreenShotHelperD3D::PrepareSlice() {
  if (worker_ != nullptr) worker_->PrepareSlice();
}

// Without a worker there is nothing to write: the screenshot is over.
bool CScreenShotHelperD3D::WriteSlice() { return worker_ == nullptr || worker_->WriteSlice(); }

// Takes effect at the next AttachDevice; null restores MakeDirect3DWorker.
void SetWorkerFactoryForTesting(CScreenShotHelperD3D::WorkerFactory factory) {
  gWorkerFactory.store(factory, std::memory_order_release);
}

bool CaptureBackendExists() {
#if defined(_WIN32)
  return true;
#else
  return gWorkerFactory.load(std::memory_order_acquire) != nullptr;
#endif
}

std::unique_ptr<CScreenShotHelperD3D::D3DWorker> MakeDirect3DWorker([[maybe_unused]] GraphicsApi api,
                                                                    [[maybe_unused]] void* device,
                                                                    [[maybe_unused]] CScreenShotHelperD3D& helper) {
#if defined(_WIN32)
  if (api == GraphicsApi::kDirect3D9) return MakeD3D9Worker(device, helper);
  if (api == GraphicsApi::kDirect3D11) return MakeD3D11Worker(device, helper);
#endif
  // No Direct3D here.
  return nullptr;
}

}  // namespace zym
