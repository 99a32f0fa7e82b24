// The screenshot helper: the capture state machine that spreads one
// screenshot over several frames on the render thread (capture at a frame
// end, copy to processor memory at the next frame start, then one JPEG
// slice per frame end), and the Direct3D helper that hands the device work
// to a worker for the device in use.
//
// Threads: RequestScreenshot may be called from any thread; everything else
// runs on the thread that delivers the render events, one call at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "agent/screenshot/jpeg_writer.h"
#include "agent/screenshot/slice_plan.h"

namespace zym {

enum class GraphicsApi : int32_t { kNone = 0, kDirect3D9 = 1, kDirect3D11 = 2 };

// Capture states; the values are the state numbers the managed side knows.
enum ReadState : int32_t {
  IDLE = 0,
  WAIT_FOR_SCREENSHOT = 1,
  WAIT_FOR_CAPTURE = 2,
  WAIT_FOR_COPY = 3,
  WRITING = 4,
};

// Capture settings as the managed side gives them (`Setups`).
struct CaptureSettings {
  static constexpr size_t kTextBytes = 200;
  uint32_t w = 0, h = 0, fc = 0, fr = 0, fw = 0;
  char directory[kTextBytes] = {};
};

class CScreenShotHelperBase {
 public:
  static constexpr size_t kTextBytes = CaptureSettings::kTextBytes;
  static constexpr size_t kPathBytes = 300;

  CScreenShotHelperBase() = default;
  virtual ~CScreenShotHelperBase();
  CScreenShotHelperBase(const CScreenShotHelperBase&) = delete;
  CScreenShotHelperBase& operator=(const CScreenShotHelperBase&) = delete;

  // Takes the sizes, the slice plan and the output directory; false (and
  // nothing changed) for settings that give no slice plan (fw of 0 or above
  // h, h of 0) or a directory that does not fit its buffer.
  virtual bool Configure(const CaptureSettings& settings);
  // Accepts a request for the file `name` + ".jpg" in the output directory
  // when no screenshot is under way; false otherwise, or for a null name or
  // one that does not fit its buffer. Any thread.
  virtual bool RequestScreenshot(const char* name);
  virtual void OnBeginDraw();
  virtual void OnEndDraw();
  virtual bool Capture() = 0;
  virtual bool CopyToSystemMemory() = 0;
  virtual bool WriteSlice() = 0;
  // A frame start's step while a file is written: the device side readies
  // the next slice (maps the copy), so that the frame end pays for the
  // encoding alone.
  virtual void PrepareSlice() {}

  // The writer's step for one frame end, called by WriteSlice with the
  // captured pixels mapped: starts the file at the first slice, encodes
  // this slice's rows and finishes the file after the last. True when the
  // file is finished or abandoned, false while slices remain. A file that
  // cannot be started or written is removed, and counted.
  bool WriteFrameSlice(uint32_t width, uint32_t height, size_t pitch, const uint8_t* pixels, PixelFormat format);

  // Ends the screenshot under way because its render target has a format
  // the writer cannot take: no file, back to IDLE, counted. Called by a
  // worker's Capture.
  void RefuseFormat();

  int32_t state() const { return _readState.load(std::memory_order_acquire); }
  uint32_t currentWriteSlice() const { return currentWriteSlice_; }
  const SlicePlan& slicePlan() const { return plan_; }

 protected:
  // Whether a capture can be taken now (a device is at hand). Requests are
  // refused while it is false.
  virtual bool Ready() const { return true; }
  // Ends a screenshot under way: the partial file is removed and the state
  // is back to IDLE. A request not yet begun is kept.
  void AbandonCapture();
  // A file that could not be started or written: removed when it was
  // opened, counted, and reported on standard error once per process.
  void LoseFile(const char* why, bool remove);

 private:
  // A claimed request whose name is being copied; only its claimer moves
  // the state on, so the render thread leaves it alone.
  static constexpr int32_t kClaimed = -1;

  std::atomic<int32_t> _readState{IDLE};
  char outputDirectory_[kTextBytes] = {};
  char fileName_[kTextBytes] = {};
  char path_[kPathBytes] = {};
  JpegWriter writer_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  SlicePlan plan_;
  uint32_t currentWriteSlice_ = 0;
};

class CScreenShotHelperD3D : public CScreenShotHelperBase {
 public:
  // The device side of a capture. Each step is retried at the next render
  // event of its kind while it returns false; a worker releases every
  // device object it holds when destroyed.
  class D3DWorker {
   public:
    D3DWorker(void* device, CScreenShotHelperD3D& helper) : device_(device), helper_(helper) {}
    virtual ~D3DWorker() = default;
    D3DWorker(const D3DWorker&) = delete;
    D3DWorker& operator=(const D3DWorker&) = delete;
    virtual bool Capture() = 0;
    virtual bool CopyToSystemMemory() = 0;
    virtual bool WriteSlice() = 0;
    virtual void PrepareSlice() {}

   protected:
    void* device_;
    CScreenShotHelperD3D& helper_;
  };
  class D3D9Worker;
  class D3D11Worker;

  // Makes the worker for a graphics API and device, or null when there is
  // none for it.
  using WorkerFactory = std::unique_ptr<D3DWorker> (*)(GraphicsApi api, void* device, CScreenShotHelperD3D& helper);

  CScreenShotHelperD3D() = default;
  ~CScreenShotHelperD3D() override;

  // Configure, then a worker for the device (the previous one is dropped
  // and a screenshot under way abandoned). False when the settings are
  // refused or no worker exists for the device.
  bool ConfigureWithDevice(const CaptureSettings& settings, GraphicsApi api, void* device);
  // Drops the worker, releasing every device object, and abandons a
  // screenshot under way: before a device is reset or shut down.
  void DetachDevice();
  // A worker for a new or reset device; false when there is none for it.
  bool AttachDevice(GraphicsApi api, void* device);

  bool Capture() override;
  bool CopyToSystemMemory() override;
  bool WriteSlice() override;
  void PrepareSlice() override;
  const D3DWorker* worker() const { return worker_.get(); }

 protected:
  bool Ready() const override { return hasWorker_.load(std::memory_order_acquire); }

 private:
  std::unique_ptr<D3DWorker> worker_;
  std::atomic<bool> hasWorker_{false};
};

// The Direct3D 9 or 11 worker on Windows; null elsewhere and for any other
// API.
std::unique_ptr<CScreenShotHelperD3D::D3DWorker> MakeDirect3DWorker(GraphicsApi api, void* device,
                                                                    CScreenShotHelperD3D& helper);

// Which factory helpers use: MakeDirect3DWorker unless a test gives its
// device double's (null restores it).
void SetWorkerFactoryForTesting(CScreenShotHelperD3D::WorkerFactory factory);

// The exports' one helper dropped (its worker too) and the settings and
// event ids forgotten, as at load. Tests sharing one process only, after
// the device double's shutdown.
void ResetScreenshotsForTesting();

// Whether any device can be captured here: Direct3D on Windows, or a test's
// factory. Any thread.
bool CaptureBackendExists();

}  // namespace zym
