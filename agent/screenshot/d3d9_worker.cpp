// The Direct3D 9 worker: the render target is copied on the device at a
// frame end, brought to system memory at the next frame start, and locked
// for one slice per frame end.
#if defined(_WIN32)
#include <d3d9.h>

#include "agent/screenshot/d3d_workers.h"

namespace zym {

class CScreenShotHelperD3D::D3D9Worker : public CScreenShotHelperD3D::D3DWorker {
 public:
  D3D9Worker(void* device, CScreenShotHelperD3D& helper) : D3DWorker(device, helper) {}
  ~D3D9Worker() override {
    Release(captured_);
    Release(system_);
  }

  bool Capture() override {
    IDirect3DDevice9* device = Device();
    IDirect3DSurface9* target = nullptr;
    if (!Ok(device->GetRenderTarget(0, &target))) return false;
    D3DSURFACE_DESC desc{};
    bool ok = Ok(target->GetDesc(&desc));
    // Pixels are encoded as B, G, R, X bytes; other formats are not ours.
    if (ok && desc.Format != D3DFMT_X8R8G8B8 && desc.Format != D3DFMT_A8R8G8B8) {
      lastResult_ = int32_t(D3DERR_INVALIDCALL);
      ok = false;
    }
    // A copy of our own in both cases: the target is resolved if it is
    // multisampled, the picture is this frame's even after the present,
    // and no reference to the engine's target is held across a reset.
    IDirect3DSurface9* copy = nullptr;
    if (ok) ok = Ok(device->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE,
                                               &copy, nullptr));
    if (ok) ok = Ok(device->StretchRect(target, nullptr, copy, nullptr, D3DTEXF_NONE));
    target->Release();
    if (!ok) {
      Release(copy);
      return false;
    }
    Release(captured_);
    captured_ = copy;
    desc_ = desc;
    return true;
  }

  bool CopyToSystemMemory() override {
    if (captured_ == nullptr) return false;
    Release(system_);
    IDirect3DDevice9* device = Device();
    if (!Ok(device->CreateOffscreenPlainSurface(desc_.Width, desc_.Height, desc_.Format, D3DPOOL_SYSTEMMEM, &system_,
                                                nullptr)))
      return false;
    if (!Ok(device->GetRenderTargetData(captured_, system_))) {
      Release(system_);
      return false;
    }
    Release(captured_);
    return true;
  }

  bool WriteSlice() override {
    if (system_ == nullptr) return true;
    D3DLOCKED_RECT locked{};
    if (!Ok(system_->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return false;
    const bool finished = helper_.WriteFrameSlice(desc_.Width, desc_.Height, size_t(locked.Pitch),
                                                  static_cast<const uint8_t*>(locked.pBits), false);
    system_->UnlockRect();
    // Nothing is kept between screenshots.
    if (finished) Release(system_);
    return finished;
  }

 private:
  IDirect3DDevice9* Device() const { return static_cast<IDirect3DDevice9*>(device_); }
  bool Ok(HRESULT hr) {
    if (FAILED(hr)) lastResult_ = int32_t(hr);
    return SUCCEEDED(hr);
  }
  static void Release(IDirect3DSurface9*& surface) {
    if (surface != nullptr) surface->Release();
    surface = nullptr;
  }

  IDirect3DSurface9* captured_ = nullptr;
  IDirect3DSurface9* system_ = nullptr;
  D3DSURFACE_DESC desc_{};
};

std::unique_ptr<CScreenShotHelperD3D::D3DWorker> MakeD3D9Worker(void* device, CScreenShotHelperD3D& helper) {
  return std::make_unique<CScreenShotHelperD3D::D3D9Worker>(device, helper);
}

}  // namespace zym
#endif
