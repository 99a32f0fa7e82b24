// The Direct3D 11 worker: the render target is resolved (or copied) into a
// texture of our own at a frame end, copied to a staging texture at the
// next frame start, and mapped for one slice per frame end.
#if defined(_WIN32)
#include <d3d11.h>

#include "agent/screenshot/d3d_workers.h"

namespace zym {
namespace {

// The 8-bit four-channel formats the writer can take, as the format of
// their own family to copy into, and whether their bytes are R, G, B, A.
bool EncodableFormat(DXGI_FORMAT format, DXGI_FORMAT* copyFormat, bool* rgba) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
      *copyFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
      *rgba = true;
      return true;
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
      *copyFormat = DXGI_FORMAT_B8G8R8A8_UNORM;
      *rgba = false;
      return true;
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
      *copyFormat = DXGI_FORMAT_B8G8R8X8_UNORM;
      *rgba = false;
      return true;
    default:
      return false;
  }
}

template <class T>
void Release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

}  // namespace

class CScreenShotHelperD3D::D3D11Worker : public CScreenShotHelperD3D::D3DWorker {
 public:
  D3D11Worker(void* device, CScreenShotHelperD3D& helper) : D3DWorker(device, helper) {}
  ~D3D11Worker() override {
    Release(captured_);
    Release(staging_);
    Release(context_);
  }

  bool Capture() override {
    ID3D11Device* device = Device();
    // Kept until the file is finished: taken again on every failed
    // capture it would gain a reference each time.
    if (context_ == nullptr) device->GetImmediateContext(&context_);
    if (context_ == nullptr) return Fail(E_FAIL);
    ID3D11RenderTargetView* view = nullptr;
    context_->OMGetRenderTargets(1, &view, nullptr);
    if (view == nullptr) return Fail(E_FAIL);
    ID3D11Resource* resource = nullptr;
    view->GetResource(&resource);
    view->Release();
    if (resource == nullptr) return Fail(E_FAIL);
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    resource->GetType(&dimension);
    if (dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
      resource->Release();
      return Fail(E_FAIL);
    }
    ID3D11Texture2D* target = static_cast<ID3D11Texture2D*>(resource);
    D3D11_TEXTURE2D_DESC desc{};
    target->GetDesc(&desc);
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    bool rgba = true;
    if (!EncodableFormat(desc.Format, &format, &rgba)) {
      target->Release();
      return Fail(E_FAIL);
    }
    D3D11_TEXTURE2D_DESC plain = desc;
    plain.MipLevels = 1;
    plain.ArraySize = 1;
    plain.Format = format;
    plain.SampleDesc.Count = 1;
    plain.SampleDesc.Quality = 0;
    plain.Usage = D3D11_USAGE_DEFAULT;
    plain.BindFlags = 0;
    plain.CPUAccessFlags = 0;
    plain.MiscFlags = 0;
    ID3D11Texture2D* copy = nullptr;
    const HRESULT hr = device->CreateTexture2D(&plain, nullptr, &copy);
    if (FAILED(hr)) {
      target->Release();
      return Fail(hr);
    }
    // A resolve needs a multisampled source; a one-sample target is copied.
    if (desc.SampleDesc.Count > 1) {
      context_->ResolveSubresource(copy, 0, target, 0, format);
    } else {
      context_->CopySubresourceRegion(copy, 0, 0, 0, 0, target, 0, nullptr);
    }
    target->Release();
    Release(captured_);
    captured_ = copy;
    desc_ = plain;
    rgba_ = rgba;
    return true;
  }

  bool CopyToSystemMemory() override {
    if (captured_ == nullptr || context_ == nullptr) return false;
    Release(staging_);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc_.Width;
    desc.Height = desc_.Height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = desc_.Format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    const HRESULT hr = Device()->CreateTexture2D(&desc, nullptr, &staging_);
    if (FAILED(hr)) return Fail(hr);
    context_->CopyResource(staging_, captured_);
    Release(captured_);
    return true;
  }

  bool WriteSlice() override {
    if (staging_ == nullptr || context_ == nullptr) return true;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    const HRESULT hr = context_->Map(staging_, 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) return Fail(hr);
    const bool finished = helper_.WriteFrameSlice(desc_.Width, desc_.Height, size_t(mapped.RowPitch),
                                                  static_cast<const uint8_t*>(mapped.pData), rgba_);
    context_->Unmap(staging_, 0);
    if (finished) {
      Release(staging_);
      Release(context_);
    }
    return finished;
  }

 private:
  ID3D11Device* Device() const { return static_cast<ID3D11Device*>(device_); }
  bool Fail(HRESULT hr) {
    lastResult_ = int32_t(hr);
    return false;
  }

  ID3D11DeviceContext* context_ = nullptr;
  D3D11_TEXTURE2D_DESC desc_{};
  ID3D11Texture2D* captured_ = nullptr;
  ID3D11Texture2D* staging_ = nullptr;
  bool rgba_ = true;
};

std::unique_ptr<CScreenShotHelperD3D::D3DWorker> MakeD3D11Worker(void* device, CScreenShotHelperD3D& helper) {
  return std::make_unique<CScreenShotHelperD3D::D3D11Worker>(device, helper);
}

}  // namespace zym
#endif
