// The Direct3D 9 worker: the render target is copied on the device at a
// frame end, brought to system memory at the next frame start, and locked
// at a later frame start once that is done, without waiting, for the slices
// of the frame ends that follow.
#if defined(_WIN32)
#include <d3d9.h>

#include <new>

#include "agent/screenshot/com_check.h"
#include "agent/screenshot/d3d_workers.h"

namespace zym {
namespace {

// How the writer takes a render target's pixels. D3D9 names channels from
// the top bit down: A8R8G8B8 holds the bytes B, G, R, A.
bool EncodableFormat(D3DFORMAT format, PixelFormat* pixels) {
  switch (format) {
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8:
      *pixels = PixelFormat::kBGRX8;
      return true;
    case D3DFMT_X8B8G8R8:
    case D3DFMT_A8B8G8R8:
      *pixels = PixelFormat::kRGBX8;
      return true;
    case D3DFMT_A2R10G10B10:
      *pixels = PixelFormat::kBGR10A2;
      return true;
    case D3DFMT_A2B10G10R10:
      *pixels = PixelFormat::kRGB10A2;
      return true;
    case D3DFMT_A16B16G16R16F:
      *pixels = PixelFormat::kRGBA16F;
      return true;
    default:
      return false;
  }
}

// Frame starts the copy's event is polled at before the lock is tried anyway.
constexpr int kEventFrames = 3;

}  // namespace

class CScreenShotHelperD3D::D3D9Worker : public CScreenShotHelperD3D::D3DWorker {
 public:
  // Holds a reference of its own on the device for its whole life.
  D3D9Worker(IDirect3DDevice9* device, CScreenShotHelperD3D& helper) : D3DWorker(device, helper), device9_(device) {
    // Made once, kept with the worker.
    if (FAILED(device9_->CreateQuery(D3DQUERYTYPE_EVENT, &query_))) query_ = nullptr;
  }
  ~D3D9Worker() override {
    ReleaseSystem();
    Release(captured_);
    Release(query_);
    Release(device9_);
  }

  bool Capture() override {
    IDirect3DSurface9* target = nullptr;
    if (!Ok(device9_->GetRenderTarget(0, &target))) return false;
    D3DSURFACE_DESC desc{};
    if (!Ok(target->GetDesc(&desc))) {
      target->Release();
      return false;
    }
    PixelFormat pixels = PixelFormat::kBGRX8;
    if (!EncodableFormat(desc.Format, &pixels)) {
      // Waiting would not change the format: this screenshot ends here.
      target->Release();
      helper_.RefuseFormat();
      return false;
    }
    // A copy of our own in both cases: the target is resolved if it is
    // multisampled, the picture is this frame's even after the present,
    // and no reference to the engine's target is held across a reset.
    IDirect3DSurface9* copy = nullptr;
    bool ok = Ok(device9_->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE,
                                              &copy, nullptr));
    if (ok) ok = Ok(device9_->StretchRect(target, nullptr, copy, nullptr, D3DTEXF_NONE));
    target->Release();
    if (!ok) {
      Release(copy);
      return false;
    }
    Release(captured_);
    captured_ = copy;
    desc_ = desc;
    pixels_ = pixels;
    return true;
  }

  bool CopyToSystemMemory() override {
    if (captured_ == nullptr) return false;
    ReleaseSystem();
    if (!Ok(device9_->CreateOffscreenPlainSurface(desc_.Width, desc_.Height, desc_.Format, D3DPOOL_SYSTEMMEM,
                                                  &system_, nullptr)))
      return false;
    if (!Ok(device9_->GetRenderTargetData(captured_, system_))) {
      Release(system_);
      return false;
    }
    Release(captured_);
    // The event after the copy tells the frame ends when it is done,
    // without waiting for it. Without a query the lock alone decides.
    if (query_ != nullptr) query_->Issue(D3DISSUE_END);
    pollsLeft_ = kEventFrames;
    return true;
  }

  // The lock is a frame start's work, so that its wait and a slice's
  // encoding fall to different calls; a frame end finding nothing locked
  // tries again next.
  void PrepareSlice() override {
    if (system_ != nullptr && !locked_) LockWithoutWaiting();
  }

  bool WriteSlice() override {
    if (system_ == nullptr) return true;
    if (!locked_) return false;
    const bool finished = helper_.WriteFrameSlice(desc_.Width, desc_.Height, size_t(lock_.Pitch),
                                                  static_cast<const uint8_t*>(lock_.pBits), pixels_);
    // Nothing is kept between screenshots.
    if (finished) ReleaseSystem();
    return finished;
  }

 private:
  // The system-memory surface locked once the copy is done; false (tried
  // again at the next frame start) while it is under way. It stays locked
  // for the screenshot's slices: only the agent uses it. An event that has
  // not come after kEventFrames polls is waited for no longer.
  bool LockWithoutWaiting() {
    if (query_ != nullptr && pollsLeft_ > 0) {
      // The first poll flushes, so that the copy is sure to start.
      const bool first = pollsLeft_ == kEventFrames;
      const HRESULT done = query_->GetData(nullptr, 0, first ? D3DGETDATA_FLUSH : 0);
      if (done == S_FALSE) {
        --pollsLeft_;
        return false;
      }
    }
    const HRESULT hr = system_->LockRect(&lock_, nullptr, D3DLOCK_READONLY | D3DLOCK_DONOTWAIT);
    if (hr == D3DERR_WASSTILLDRAWING) return false;
    if (!Ok(hr)) return false;
    locked_ = true;
    return true;
  }

  void ReleaseSystem() {
    if (locked_) system_->UnlockRect();
    locked_ = false;
    Release(system_);
  }

  bool Ok(HRESULT hr) { return SUCCEEDED(hr); }
  template <class T>
  static void Release(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
  }

  IDirect3DDevice9* device9_;
  IDirect3DSurface9* captured_ = nullptr;
  IDirect3DSurface9* system_ = nullptr;
  IDirect3DQuery9* query_ = nullptr;
  int pollsLeft_ = 0;
  bool locked_ = false;
  D3DLOCKED_RECT lock_{};
  D3DSURFACE_DESC desc_{};
  PixelFormat pixels_ = PixelFormat::kBGRX8;
};

std::unique_ptr<CScreenShotHelperD3D::D3DWorker> MakeD3D9Worker(void* device, CScreenShotHelperD3D& helper) {
  IDirect3DDevice9* own = QueryOwnReference<IDirect3DDevice9>(device, __uuidof(IDirect3DDevice9));
  if (own == nullptr) return nullptr;
  std::unique_ptr<CScreenShotHelperD3D::D3DWorker> worker(new (std::nothrow)
                                                               CScreenShotHelperD3D::D3D9Worker(own, helper));
  if (worker == nullptr) own->Release();
  return worker;
}

}  // namespace zym
#endif
