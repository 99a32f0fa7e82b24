// The Direct3D 11 worker: the render target is resolved (or copied) into a
// texture of its own format at a frame end, copied to a staging texture at
// the next frame start, and mapped at a later frame start once the copy is
// done, without waiting, for the slices of the frame ends that follow.
#if defined(_WIN32)
#include <d3d11.h>

#include <new>

#include "agent/screenshot/com_check.h"
#include "agent/screenshot/d3d_workers.h"

namespace zym {
namespace {

// How the writer takes a render target's pixels, by the format its view
// reads them in (the texture's own format may be typeless).
bool EncodableFormat(DXGI_FORMAT format, PixelFormat* pixels) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
      *pixels = PixelFormat::kRGBX8;
      return true;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
      *pixels = PixelFormat::kBGRX8;
      return true;
    case DXGI_FORMAT_R10G10B10A2_UNORM:
      *pixels = PixelFormat::kRGB10A2;
      return true;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      *pixels = PixelFormat::kRGBA16F;
      return true;
    default:
      return false;
  }
}

// Frame starts the copy's event is polled at before the map is tried anyway.
constexpr int kEventFrames = 3;

template <class T>
void Release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

}  // namespace

class CScreenShotHelperD3D::D3D11Worker : public CScreenShotHelperD3D::D3DWorker {
 public:
  // Holds a reference of its own on the device and its immediate context
  // for its whole life, so that a device the engine releases without its
  // shutdown event is never used after it is gone.
  D3D11Worker(ID3D11Device* device, ID3D11DeviceContext* context, CScreenShotHelperD3D& helper)
      : D3DWorker(device, helper), device11_(device), context_(context) {
    // Made once, kept with the worker.
    const D3D11_QUERY_DESC queryDesc{D3D11_QUERY_EVENT, 0};
    if (FAILED(device11_->CreateQuery(&queryDesc, &query_))) query_ = nullptr;
  }
  ~D3D11Worker() override {
    ReleaseStaging();
    Release(captured_);
    Release(query_);
    Release(context_);
    Release(device11_);
  }

  bool Capture() override {
    ID3D11RenderTargetView* view = nullptr;
    context_->OMGetRenderTargets(1, &view, nullptr);
    if (view == nullptr) return Fail(E_FAIL);
    D3D11_RENDER_TARGET_VIEW_DESC viewDesc{};
    view->GetDesc(&viewDesc);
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
    const DXGI_FORMAT viewFormat = viewDesc.Format != DXGI_FORMAT_UNKNOWN ? viewDesc.Format : desc.Format;
    PixelFormat pixels = PixelFormat::kRGBX8;
    if (!EncodableFormat(viewFormat, &pixels)) {
      // Waiting would not change the format: this screenshot ends here.
      target->Release();
      helper_.RefuseFormat();
      return Fail(E_INVALIDARG);
    }
    // The target's own format on both sides: a resolve between formats is
    // invalid (an sRGB target resolved into a plain one comes out wrong),
    // and a copy needs the same format family.
    D3D11_TEXTURE2D_DESC plain = desc;
    plain.MipLevels = 1;
    plain.ArraySize = 1;
    plain.SampleDesc.Count = 1;
    plain.SampleDesc.Quality = 0;
    plain.Usage = D3D11_USAGE_DEFAULT;
    plain.BindFlags = 0;
    plain.CPUAccessFlags = 0;
    plain.MiscFlags = 0;
    ID3D11Texture2D* copy = nullptr;
    const HRESULT hr = device11_->CreateTexture2D(&plain, nullptr, &copy);
    if (FAILED(hr)) {
      target->Release();
      return Fail(hr);
    }
    // A resolve needs a multisampled source; it averages in the view's
    // format (linear light for sRGB). A one-sample target is copied.
    if (desc.SampleDesc.Count > 1) {
      context_->ResolveSubresource(copy, 0, target, 0, viewFormat);
    } else {
      context_->CopySubresourceRegion(copy, 0, 0, 0, 0, target, 0, nullptr);
    }
    target->Release();
    Release(captured_);
    captured_ = copy;
    desc_ = plain;
    pixels_ = pixels;
    return true;
  }

  bool CopyToSystemMemory() override {
    if (captured_ == nullptr) return false;
    ReleaseStaging();
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc_.Width;
    desc.Height = desc_.Height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = desc_.Format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    const HRESULT hr = device11_->CreateTexture2D(&desc, nullptr, &staging_);
    if (FAILED(hr)) return Fail(hr);
    context_->CopyResource(staging_, captured_);
    Release(captured_);
    // The event after the copy tells the frame ends when it is done,
    // without waiting for it. Without a query the map alone decides.
    if (query_ != nullptr) context_->End(query_);
    pollsLeft_ = kEventFrames;
    return true;
  }

  // The map is a frame start's work: on a runtime that waits in every map
  // for its command thread, that wait and a slice's encoding then fall to
  // different calls. A frame end finding nothing mapped tries again next.
  void PrepareSlice() override {
    if (staging_ != nullptr && !mapped_) MapWithoutWaiting();
  }

  bool WriteSlice() override {
    if (staging_ == nullptr) return true;
    if (!mapped_) return false;
    const bool finished = helper_.WriteFrameSlice(desc_.Width, desc_.Height, size_t(map_.RowPitch),
                                                  static_cast<const uint8_t*>(map_.pData), pixels_);
    if (finished) ReleaseStaging();
    return finished;
  }

 private:
  // The staging texture mapped once its copy is done; false (tried again
  // at the next frame start) while the copy is under way. It stays mapped
  // for the screenshot's slices: only the agent uses it, and every map can
  // cost the render thread a wait on the device's queue. An event that has
  // not come after kEventFrames polls (some runtimes signal it late
  // without a present) is waited for no longer: the map then decides.
  bool MapWithoutWaiting() {
    if (query_ != nullptr && pollsLeft_ > 0) {
      // The first poll flushes, so that the copy is sure to start.
      const bool first = pollsLeft_ == kEventFrames;
      const HRESULT done = context_->GetData(query_, nullptr, 0, first ? 0 : D3D11_ASYNC_GETDATA_DONOTFLUSH);
      if (done == S_FALSE) {
        --pollsLeft_;
        return false;
      }
    }
    const HRESULT hr = context_->Map(staging_, 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &map_);
    if (hr == DXGI_ERROR_WAS_STILL_DRAWING) return false;
    if (FAILED(hr)) return Fail(hr);
    mapped_ = true;
    return true;
  }

  void ReleaseStaging() {
    if (mapped_) context_->Unmap(staging_, 0);
    mapped_ = false;
    Release(staging_);
  }

  bool Fail(HRESULT) { return false; }

  ID3D11Device* device11_;
  ID3D11DeviceContext* context_;
  D3D11_TEXTURE2D_DESC desc_{};
  ID3D11Texture2D* captured_ = nullptr;
  ID3D11Texture2D* staging_ = nullptr;
  ID3D11Query* query_ = nullptr;
  int pollsLeft_ = 0;
  bool mapped_ = false;
  D3D11_MAPPED_SUBRESOURCE map_{};
  PixelFormat pixels_ = PixelFormat::kRGBX8;
};

std::unique_ptr<CScreenShotHelperD3D::D3DWorker> MakeD3D11Worker(void* device, CScreenShotHelperD3D& helper) {
  ID3D11Device* own = QueryOwnReference<ID3D11Device>(device, __uuidof(ID3D11Device));
  if (own == nullptr) return nullptr;
  ID3D11DeviceContext* context = nullptr;
  own->GetImmediateContext(&context);
  if (context == nullptr) {
    own->Release();
    return nullptr;
  }
  std::unique_ptr<CScreenShotHelperD3D::D3DWorker> worker(new (std::nothrow)
                                                               CScreenShotHelperD3D::D3D11Worker(own, context, helper));
  if (worker == nullptr) {
    context->Release();
    own->Release();
  }
  return worker;
}

}  // namespace zym
#endif
