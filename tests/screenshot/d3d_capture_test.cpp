// Screenshots on Wine's Direct3D 9 and 11: a known picture drawn into a
// plain or a multisampled render target, the device handed to the built
// agent, render events frame by frame, and the JPEG decoded and checked.
// Device references are counted through Release results.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <d3d11.h>
#include <d3d9.h>
#include <d3dcompiler.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/agent_loader.h"
#include "testing/zym_api.h"
#include "testing/capture_files.h"
#include "testing/jpeg_decode.h"

namespace {

using zym::testing::DecodedJpeg;

constexpr int32_t kInit = 1, kBegin = 2, kEnd = 3;
constexpr int32_t kD3D9 = 1, kD3D11 = 2;
constexpr int32_t kInitialize = 0, kShutdown = 1, kBeforeReset = 2, kAfterReset = 3;
constexpr UINT kWidth = 200, kHeight = 150;
// 150 rows in slices of 37: five slices, the last of 2 rows.
constexpr uint32_t kSlices = 4, kSliceCount = 5;
// Frames a screenshot takes: one to capture, the next frame start copies;
// a later frame start maps the copy once its event has come, which Wine
// signals late without a present (these tests make none): the agent polls
// it at up to three frame starts, then maps; then a slice per frame end.
constexpr int kFewestFrames = 2 + int(kSliceCount);
constexpr int kMostFrames = kFewestFrames + 3;

using zym::testing::kQuadrantColours;

// The built agent, bound through the one binder.
struct Agent {
  zym::testing::LoadedAgent loaded{zym::testing::ExecutableDir() + "/" + ZYM_AGENT_FILE};
  const zym::testing::ZymApi* operator->() const { return &loaded.api(); }
  bool Bind() { return loaded.ok(); }
};

// The references an object has beyond the caller's own.
ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

double LinearToSrgb(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

class Direct3D : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent_.Bind());
    dir_ = zym::testing::MakeTempDir("zym-d3d") + "\\";
    window_ = CreateWindowExA(0, "STATIC", "zym", WS_OVERLAPPEDWINDOW, 0, 0, kWidth, kHeight, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    agent_->SetEventId(kInit, kBegin, kEnd, -1, -1);
    agent_->Setups(kWidth, kHeight, 0, 0, kSlices, dir_.c_str());
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
  }

  // The test command runs these with a display; elsewhere a missing device
  // skips them.
  static bool Required() { return std::getenv("ZYM_REQUIRE_D3D") != nullptr; }

  // Frames (start, end) until the file is whole; the frame ends it took.
  int FramesUntilWritten(const std::string& name) {
    for (int frame = 1; frame <= 20; ++frame) {
      agent_->UnityRenderEvent(kBegin);
      agent_->UnityRenderEvent(kEnd);
      if (zym::testing::JpegComplete(File(name))) return frame;
    }
    return -1;
  }
  std::string File(const std::string& name) const { return dir_ + name + ".jpg"; }
  void ExpectWrittenOverSlices(const std::string& name) {
    const int frames = FramesUntilWritten(name);
    EXPECT_GE(frames, kFewestFrames);
    EXPECT_LE(frames, kMostFrames);
  }

  void ExpectPicture(const std::string& name, const uint8_t (&colours)[4][3] = kQuadrantColours) {
    const DecodedJpeg d = zym::testing::DecodeJpegFile(File(name));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, kWidth);
    EXPECT_EQ(d.height, kHeight);
    // Each quadrant in its colour, in the right place, within JPEG tolerance.
    EXPECT_LT(zym::testing::QuadrantError(d, 8, colours), 12.0);
  }

  // Pointers the engine might hand over that are no device of the
  // announced API: each is refused without a call through it, and no
  // request is taken.
  void ExpectPointersThatAreNoDeviceRefused(int32_t api) {
    // Zeros, noise, an object whose "table" is data, one misaligned, and
    // memory that is no longer there.
    void* zeros = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(zeros, nullptr);
    alignas(16) static uint64_t noise[64];
    for (size_t i = 0; i < 64; ++i) noise[i] = 0x9E3779B97F4A7C15ull * (i + 1);
    alignas(16) static void* dataTable[8];
    static void* fakeObject = dataTable;
    for (void*& entry : dataTable) entry = &fakeObject;
    void* gone = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(VirtualFree(gone, 0, MEM_RELEASE));
    void* const pointers[] = {zeros, noise, &fakeObject, reinterpret_cast<char*>(noise) + 3, gone,
                              reinterpret_cast<void*>(uintptr_t(0x140))};
    for (void* p : pointers) {
      SCOPED_TRACE(p);
      agent_->UnitySetGraphicsDevice(p, api, kInitialize);
      agent_->UnityRenderEvent(kInit);
      EXPECT_FALSE(agent_->ScreenshotSuccess("garbage"));
      agent_->UnityRenderEvent(kBegin);
      agent_->UnityRenderEvent(kEnd);
      agent_->UnitySetGraphicsDevice(p, api, kShutdown);
    }
    VirtualFree(zeros, 0, MEM_RELEASE);
    EXPECT_TRUE(zym::testing::ListFiles(dir_).empty());
  }

  Agent agent_;
  std::string dir_;
  HWND window_ = nullptr;
};

class Direct3D9 : public Direct3D {
 protected:
  void SetUp() override {
    Direct3D::SetUp();
    if (HasFatalFailure()) return;
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    params_.Windowed = TRUE;
    params_.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params_.BackBufferWidth = kWidth;
    params_.BackBufferHeight = kHeight;
    params_.BackBufferFormat = D3DFMT_X8R8G8B8;
    params_.hDeviceWindow = window_;
    const HRESULT hr = d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                          D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params_, &device_);
    if (FAILED(hr)) {
      if (Required()) FAIL() << "no Direct3D 9 device: " << std::hex << hr;
      GTEST_SKIP() << "no Direct3D 9 device (no display?)";
    }
    const D3DMULTISAMPLE_TYPE samples = GetParam() ? D3DMULTISAMPLE_4_SAMPLES : D3DMULTISAMPLE_NONE;
    if (GetParam() && FAILED(d3d_->CheckDeviceMultiSampleType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                                              TRUE, samples, nullptr)))
      GTEST_SKIP() << "no 4x multisampling";
    ASSERT_EQ(device_->CreateRenderTarget(kWidth, kHeight, D3DFMT_X8R8G8B8, samples, 0, FALSE, &target_, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->SetRenderTarget(0, target_), D3D_OK);
    Draw();
  }
  void TearDown() override {
    if (device_ != nullptr) {
      agent_->UnitySetGraphicsDevice(device_, kD3D9, kShutdown);
      device_->SetRenderTarget(0, nullptr);
      if (target_ != nullptr) {
        EXPECT_EQ(target_->Release(), 0u);
      }
      // Ours was the last reference: the agent kept none.
      EXPECT_EQ(device_->Release(), 0u);
    }
    if (d3d_ != nullptr) d3d_->Release();
    Direct3D::TearDown();
  }

  void Draw(const uint8_t (&colours)[4][3] = kQuadrantColours) {
    for (int q = 0; q < 4; ++q) {
      const LONG x = (q % 2) * LONG(kWidth / 2), y = (q / 2) * LONG(kHeight / 2);
      const D3DRECT rect{x, y, x + LONG(kWidth / 2), y + LONG(kHeight / 2)};
      ASSERT_EQ(device_->Clear(1, &rect, D3DCLEAR_TARGET, D3DCOLOR_XRGB(colours[q][0], colours[q][1], colours[q][2]),
                               1.0f, 0),
                D3D_OK);
    }
  }

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  IDirect3DSurface9* target_ = nullptr;
  D3DPRESENT_PARAMETERS params_{};
};

TEST_P(Direct3D9, CapturesTheRenderTargetOverSlices) {
  const ULONG before = References(device_);
  agent_->UnitySetGraphicsDevice(device_, kD3D9, kInitialize);
  agent_->UnityRenderEvent(kInit);
  // The agent's own reference on the device, until its shutdown event.
  const ULONG attached = References(device_);
  ASSERT_TRUE(agent_->ScreenshotSuccess("d3d9"));
  EXPECT_FALSE(agent_->ScreenshotSuccess("second"));
  ExpectWrittenOverSlices("d3d9");
  ExpectPicture("d3d9");
  EXPECT_EQ(References(device_), attached);
  // The next screenshot, of the same device, works as well.
  ASSERT_TRUE(agent_->ScreenshotSuccess("again"));
  ExpectWrittenOverSlices("again");
  ExpectPicture("again");
  EXPECT_EQ(References(device_), attached);
  agent_->UnitySetGraphicsDevice(device_, kD3D9, kShutdown);
  EXPECT_EQ(References(device_), before);
}

// 10-bit and half-float targets; any other format ends the screenshot at
// the frame end that finds it, and the next request is taken.
TEST_P(Direct3D9, WideFormatsAreEncodedAndOthersEndTheScreenshotAtOnce) {
  const D3DMULTISAMPLE_TYPE samples = GetParam() ? D3DMULTISAMPLE_4_SAMPLES : D3DMULTISAMPLE_NONE;
  agent_->UnitySetGraphicsDevice(device_, kD3D9, kInitialize);
  agent_->UnityRenderEvent(kInit);
  struct Case {
    D3DFORMAT format;
    bool linear;  // half floats hold linear light: the clear's value is displayed through the sRGB curve
  };
  for (const Case& c : {Case{D3DFMT_A2R10G10B10, false}, Case{D3DFMT_A2B10G10R10, false},
                        Case{D3DFMT_A16B16G16R16F, true}}) {
    SCOPED_TRACE(int(c.format));
    IDirect3DSurface9* wide = nullptr;
    if (FAILED(d3d_->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                       D3DRTYPE_SURFACE, c.format)) ||
        FAILED(device_->CreateRenderTarget(kWidth, kHeight, c.format, samples, 0, FALSE, &wide, nullptr))) {
      std::printf("no render target of format %d here\n", int(c.format));
      continue;
    }
    ASSERT_EQ(device_->SetRenderTarget(0, wide), D3D_OK);
    Draw(zym::testing::kMidtoneColours);
    uint8_t shown[4][3];
    for (int q = 0; q < 4; ++q)
      for (int k = 0; k < 3; ++k) {
        const double v = zym::testing::kMidtoneColours[q][k] / 255.0;
        shown[q][k] = uint8_t(std::lround(255 * (c.linear ? LinearToSrgb(v) : v)));
      }
    const std::string name = "wide" + std::to_string(int(c.format));
    ASSERT_TRUE(agent_->ScreenshotSuccess(name.c_str()));
    ExpectWrittenOverSlices(name);
    ExpectPicture(name, shown);
    ASSERT_EQ(device_->SetRenderTarget(0, target_), D3D_OK);
    EXPECT_EQ(wide->Release(), 0u);
  }
  IDirect3DSurface9* other = nullptr;
  if (FAILED(device_->CreateRenderTarget(kWidth, kHeight, D3DFMT_R5G6B5, samples, 0, FALSE, &other, nullptr)))
    GTEST_SKIP() << "no 16-bit render target";
  ASSERT_EQ(device_->SetRenderTarget(0, other), D3D_OK);
  const ULONG withOther = References(device_);
  ASSERT_TRUE(agent_->ScreenshotSuccess("foreign"));
  agent_->UnityRenderEvent(kEnd);
  EXPECT_EQ(References(device_), withOther);
  ASSERT_EQ(device_->SetRenderTarget(0, target_), D3D_OK);
  EXPECT_EQ(other->Release(), 0u);
  ASSERT_TRUE(agent_->ScreenshotSuccess("native"));
  ExpectWrittenOverSlices("native");
  ExpectPicture("native");
  EXPECT_FALSE(zym::testing::FileExists(File("foreign")));
}

TEST_P(Direct3D9, PointersThatAreNoDirect3D9DeviceAreNotKept) {
  ExpectPointersThatAreNoDeviceRefused(kD3D9);
  // Nor is this device announced as the other API.
  const ULONG before = References(device_);
  agent_->UnitySetGraphicsDevice(device_, kD3D11, kInitialize);
  agent_->UnityRenderEvent(kInit);
  EXPECT_FALSE(agent_->ScreenshotSuccess("other api"));
  EXPECT_EQ(References(device_), before);
  agent_->UnitySetGraphicsDevice(device_, kD3D11, kShutdown);
  // Announced as what it is, it works.
  agent_->UnitySetGraphicsDevice(device_, kD3D9, kInitialize);
  agent_->UnityRenderEvent(kInit);
  ASSERT_TRUE(agent_->ScreenshotSuccess("real"));
  ExpectWrittenOverSlices("real");
  ExpectPicture("real");
}

TEST_P(Direct3D9, AResetMidCaptureLeavesNothingHeld) {
  const ULONG before = References(device_);
  agent_->UnitySetGraphicsDevice(device_, kD3D9, kInitialize);
  agent_->UnityRenderEvent(kInit);
  ASSERT_TRUE(agent_->ScreenshotSuccess("cut"));
  agent_->UnityRenderEvent(kEnd);  // captured on the device
  agent_->UnitySetGraphicsDevice(device_, kD3D9, kBeforeReset);
  EXPECT_EQ(References(device_), before);
  // A reset succeeds only with no default-pool object left.
  device_->SetRenderTarget(0, nullptr);
  target_->Release();
  target_ = nullptr;
  ASSERT_EQ(device_->Reset(&params_), D3D_OK);
  agent_->UnitySetGraphicsDevice(device_, kD3D9, kAfterReset);
  const D3DMULTISAMPLE_TYPE samples = GetParam() ? D3DMULTISAMPLE_4_SAMPLES : D3DMULTISAMPLE_NONE;
  ASSERT_EQ(device_->CreateRenderTarget(kWidth, kHeight, D3DFMT_X8R8G8B8, samples, 0, FALSE, &target_, nullptr),
            D3D_OK);
  ASSERT_EQ(device_->SetRenderTarget(0, target_), D3D_OK);
  Draw();
  EXPECT_FALSE(zym::testing::FileExists(File("cut")));
  ASSERT_TRUE(agent_->ScreenshotSuccess("after"));
  ExpectWrittenOverSlices("after");
  ExpectPicture("after");
}

INSTANTIATE_TEST_SUITE_P(Targets, Direct3D9, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Multisampled" : "Plain"; });

struct Vertex {
  float x, y, z, w;
  float r, g, b, a;
};

const char kShader[] = R"(
struct V { float4 p : SV_Position; float4 c : COLOR; };
V vs(float4 p : POSITION, float4 c : COLOR) { V v; v.p = p; v.c = c; return v; }
float4 ps(V v) : SV_Target { return v.c; }
)";

struct D3D11Case {
  bool multisampled;
  DXGI_FORMAT format;
  // The render target view's format (a typeless texture's view says how
  // its pixels are read); unknown: the texture's.
  DXGI_FORMAT view = DXGI_FORMAT_UNKNOWN;
  // Whether the view holds linear light, shown through the sRGB curve
  // (sRGB views and half floats): the shader then writes the colour's
  // linear value, so that what is shown is the colour.
  bool linear = false;
};

class Direct3D11 : public Direct3D {
 protected:
  void SetUp() override {
    Direct3D::SetUp();
    if (HasFatalFailure()) return;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
    const HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 3, D3D11_SDK_VERSION,
                                         &device_, nullptr, &context_);
    if (FAILED(hr)) {
      if (Required()) FAIL() << "no Direct3D 11 device: " << std::hex << hr;
      GTEST_SKIP() << "no Direct3D 11 device (no display?)";
    }
  }
  void TearDown() override {
    if (device_ != nullptr) {
      agent_->UnitySetGraphicsDevice(device_, kD3D11, kShutdown);
      context_->ClearState();
      context_->Flush();
      for (IUnknown* o : {static_cast<IUnknown*>(view_), static_cast<IUnknown*>(target_),
                          static_cast<IUnknown*>(buffer_), static_cast<IUnknown*>(layout_),
                          static_cast<IUnknown*>(vs_), static_cast<IUnknown*>(ps_)})
        if (o != nullptr) o->Release();
      EXPECT_EQ(context_->Release(), 0u);
      // Ours was the last reference: the agent kept none.
      EXPECT_EQ(device_->Release(), 0u);
    }
    Direct3D::TearDown();
  }

  // A render target of the format, bound, with the quadrants drawn; none
  // (target_ null) where the device cannot render to it.
  void MakeTarget(const D3D11Case& c, const uint8_t (&colours)[4][3] = kQuadrantColours) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = kWidth;
    desc.Height = kHeight;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = c.format;
    desc.SampleDesc.Count = c.multisampled ? 4 : 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    if (c.multisampled) {
      UINT quality = 0;
      if (FAILED(device_->CheckMultisampleQualityLevels(c.view != DXGI_FORMAT_UNKNOWN ? c.view : c.format, 4,
                                                        &quality)) ||
          quality == 0) {
        std::printf("no 4x multisampling of format %d here\n", int(c.format));
        return;
      }
    }
    UINT support = 0;
    const DXGI_FORMAT viewFormat = c.view != DXGI_FORMAT_UNKNOWN ? c.view : c.format;
    if (FAILED(device_->CheckFormatSupport(viewFormat, &support)) || !(support & D3D11_FORMAT_SUPPORT_RENDER_TARGET)) {
      std::printf("no render target of format %d here\n", int(viewFormat));
      return;
    }
    ASSERT_EQ(device_->CreateTexture2D(&desc, nullptr, &target_), S_OK);
    D3D11_RENDER_TARGET_VIEW_DESC viewDesc{};
    viewDesc.Format = viewFormat;
    viewDesc.ViewDimension = c.multisampled ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
    ASSERT_EQ(device_->CreateRenderTargetView(target_, &viewDesc, &view_), S_OK);
    context_->OMSetRenderTargets(1, &view_, nullptr);
    const D3D11_VIEWPORT viewport{0, 0, float(kWidth), float(kHeight), 0, 1};
    context_->RSSetViewports(1, &viewport);
    const float black[4] = {0, 0, 0, 1};
    context_->ClearRenderTargetView(view_, black);
    DrawQuadrants(colours, c.linear);
  }

  // Drops the bound target and what its draw made.
  void DropTarget() {
    context_->OMSetRenderTargets(0, nullptr, nullptr);
    ReleaseOurObjects();
  }
  // Our references on the target and what its draw made; the context keeps
  // those bound to it.
  void ReleaseOurObjects() {
    for (IUnknown** o : {reinterpret_cast<IUnknown**>(&view_), reinterpret_cast<IUnknown**>(&target_),
                         reinterpret_cast<IUnknown**>(&buffer_), reinterpret_cast<IUnknown**>(&layout_),
                         reinterpret_cast<IUnknown**>(&vs_), reinterpret_cast<IUnknown**>(&ps_)}) {
      if (*o != nullptr) (*o)->Release();
      *o = nullptr;
    }
  }

  void DrawQuadrants(const uint8_t (&colours)[4][3], bool linear) {
    ID3DBlob* vsCode = nullptr;
    ID3DBlob* psCode = nullptr;
    ID3DBlob* errors = nullptr;
    HRESULT hr = D3DCompile(kShader, sizeof kShader - 1, "quadrants", nullptr, nullptr, "vs", "vs_4_0", 0, 0, &vsCode,
                            &errors);
    ASSERT_EQ(hr, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    hr = D3DCompile(kShader, sizeof kShader - 1, "quadrants", nullptr, nullptr, "ps", "ps_4_0", 0, 0, &psCode,
                    &errors);
    ASSERT_EQ(hr, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    ASSERT_EQ(device_->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, &vs_), S_OK);
    ASSERT_EQ(device_->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, &ps_), S_OK);
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    ASSERT_EQ(device_->CreateInputLayout(elements, 2, vsCode->GetBufferPointer(), vsCode->GetBufferSize(), &layout_),
              S_OK);
    vsCode->Release();
    psCode->Release();
    // Two triangles per quadrant, in clip space (y up).
    Vertex vertices[24];
    for (int q = 0; q < 4; ++q) {
      const float x0 = (q % 2) ? 0.f : -1.f, y1 = (q / 2) ? 0.f : 1.f;
      const float x1 = x0 + 1, y0 = y1 - 1;
      float rgb[3];
      for (int k = 0; k < 3; ++k) {
        const double v = colours[q][k] / 255.0;
        rgb[k] = float(linear ? zym::testing::SrgbToLinear(v) : v);
      }
      const float r = rgb[0], g = rgb[1], b = rgb[2];
      const float corners[6][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x0, y0}, {x1, y1}, {x1, y0}};
      for (int i = 0; i < 6; ++i) vertices[q * 6 + i] = {corners[i][0], corners[i][1], 0.5f, 1, r, g, b, 1};
    }
    D3D11_BUFFER_DESC bd{};
    bd.ByteWidth = sizeof vertices;
    bd.Usage = D3D11_USAGE_DEFAULT;
    bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    const D3D11_SUBRESOURCE_DATA data{vertices, 0, 0};
    ASSERT_EQ(device_->CreateBuffer(&bd, &data, &buffer_), S_OK);
    const UINT stride = sizeof(Vertex), offset = 0;
    context_->IASetVertexBuffers(0, 1, &buffer_, &stride, &offset);
    context_->IASetInputLayout(layout_);
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context_->VSSetShader(vs_, nullptr, 0);
    context_->PSSetShader(ps_, nullptr, 0);
    context_->Draw(24, 0);
  }

  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11Texture2D* target_ = nullptr;
  ID3D11RenderTargetView* view_ = nullptr;
  ID3D11Buffer* buffer_ = nullptr;
  ID3D11InputLayout* layout_ = nullptr;
  ID3D11VertexShader* vs_ = nullptr;
  ID3D11PixelShader* ps_ = nullptr;
};

// Every format the agent encodes, plain and multisampled: 8-bit, sRGB (a
// multisampled one resolved in its own format), a typeless texture read
// through an sRGB view, 10-bit and half float. Each shows the colours drawn.
TEST_P(Direct3D11, CapturesEveryEncodableFormatOverSlices) {
  const D3D11Case cases[] = {
      {GetParam(), DXGI_FORMAT_R8G8B8A8_UNORM},
      {GetParam(), DXGI_FORMAT_B8G8R8A8_UNORM},
      {GetParam(), DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_UNKNOWN, true},
      {GetParam(), DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_UNKNOWN, true},
      {GetParam(), DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, true},
      {GetParam(), DXGI_FORMAT_R10G10B10A2_UNORM},
      {GetParam(), DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_UNKNOWN, true},
  };
  agent_->UnitySetGraphicsDevice(device_, kD3D11, kInitialize);
  agent_->UnityRenderEvent(kInit);
  for (const D3D11Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    DropTarget();
    const ULONG attached = References(device_);
    MakeTarget(c, zym::testing::kMidtoneColours);
    if (HasFatalFailure()) return;
    if (target_ == nullptr) continue;  // not renderable here
    const ULONG drawn = References(device_);
    const std::string name = "d3d11-" + std::to_string(int(c.format));
    ASSERT_TRUE(agent_->ScreenshotSuccess(name.c_str()));
    EXPECT_FALSE(agent_->ScreenshotSuccess("second"));
    ExpectWrittenOverSlices(name);
    ExpectPicture(name, zym::testing::kMidtoneColours);
    EXPECT_EQ(References(device_), drawn);
    DropTarget();
    EXPECT_EQ(References(device_), attached);
  }
}

TEST_P(Direct3D11, AForeignFormatEndsTheScreenshotAtOnce) {
  MakeTarget({GetParam(), DXGI_FORMAT_R16G16B16A16_UNORM});
  if (HasFatalFailure()) return;
  if (target_ == nullptr) GTEST_SKIP() << "no such render target here";
  agent_->UnitySetGraphicsDevice(device_, kD3D11, kInitialize);
  agent_->UnityRenderEvent(kInit);
  const ULONG attached = References(device_);
  ASSERT_TRUE(agent_->ScreenshotSuccess("foreign"));
  agent_->UnityRenderEvent(kEnd);
  EXPECT_EQ(References(device_), attached);
  // Over: the next request is taken, and with an 8-bit target it is whole.
  DropTarget();
  MakeTarget({GetParam(), DXGI_FORMAT_R8G8B8A8_UNORM});
  if (HasFatalFailure()) return;
  if (target_ == nullptr) GTEST_SKIP() << "no such render target here";
  ASSERT_TRUE(agent_->ScreenshotSuccess("native"));
  ExpectWrittenOverSlices("native");
  ExpectPicture("native");
  EXPECT_FALSE(zym::testing::FileExists(File("foreign")));
}

TEST_P(Direct3D11, PointersThatAreNoDirect3D11DeviceAreNotKept) {
  ExpectPointersThatAreNoDeviceRefused(kD3D11);
  MakeTarget({GetParam(), DXGI_FORMAT_R8G8B8A8_UNORM});
  if (HasFatalFailure()) return;
  if (target_ == nullptr) GTEST_SKIP() << "no such render target here";
  // Nor is this device announced as the other API.
  const ULONG before = References(device_);
  agent_->UnitySetGraphicsDevice(device_, kD3D9, kInitialize);
  agent_->UnityRenderEvent(kInit);
  EXPECT_FALSE(agent_->ScreenshotSuccess("other api"));
  EXPECT_EQ(References(device_), before);
  agent_->UnitySetGraphicsDevice(device_, kD3D9, kShutdown);
  agent_->UnitySetGraphicsDevice(device_, kD3D11, kInitialize);
  agent_->UnityRenderEvent(kInit);
  ASSERT_TRUE(agent_->ScreenshotSuccess("real"));
  ExpectWrittenOverSlices("real");
  ExpectPicture("real");
}

// A host that releases the device without its shutdown event, mid-capture:
// the agent's own references keep the device and its context alive, so
// this capture and the next are whole.
TEST_P(Direct3D11, ADeviceReleasedWithoutItsShutdownEventStaysUsable) {
  MakeTarget({GetParam(), DXGI_FORMAT_R8G8B8A8_UNORM});
  if (HasFatalFailure()) return;
  if (target_ == nullptr) GTEST_SKIP() << "no such render target here";
  agent_->UnitySetGraphicsDevice(device_, kD3D11, kInitialize);
  agent_->UnityRenderEvent(kInit);
  ASSERT_TRUE(agent_->ScreenshotSuccess("during"));
  agent_->UnityRenderEvent(kEnd);  // captured
  // Everything of ours goes; the target stays bound to the context.
  ReleaseOurObjects();
  EXPECT_GT(context_->Release(), 0u);
  EXPECT_GT(device_->Release(), 0u);
  context_ = nullptr;
  device_ = nullptr;
  EXPECT_GT(FramesUntilWritten("during"), 0);
  ExpectPicture("during");
  ASSERT_TRUE(agent_->ScreenshotSuccess("after"));
  ExpectWrittenOverSlices("after");
  ExpectPicture("after");
  // The late event lets the device go.
  agent_->UnitySetGraphicsDevice(nullptr, kD3D11, kShutdown);
}

TEST_P(Direct3D11, ShutdownMidCaptureReleasesEverything) {
  MakeTarget({GetParam(), DXGI_FORMAT_R8G8B8A8_UNORM});
  if (HasFatalFailure()) return;
  if (target_ == nullptr) GTEST_SKIP() << "no such render target here";
  const ULONG before = References(device_);
  agent_->UnitySetGraphicsDevice(device_, kD3D11, kInitialize);
  agent_->UnityRenderEvent(kInit);
  for (int stage = 0; stage < 3; ++stage) {
    SCOPED_TRACE(stage);
    const std::string name = "cut" + std::to_string(stage);
    ASSERT_TRUE(agent_->ScreenshotSuccess(name.c_str()));
    agent_->UnityRenderEvent(kEnd);                    // captured
    if (stage >= 1) agent_->UnityRenderEvent(kBegin);  // copied
    if (stage >= 2) agent_->UnityRenderEvent(kEnd);    // a slice written
    agent_->UnitySetGraphicsDevice(device_, kD3D11, kShutdown);
    EXPECT_EQ(References(device_), before);
    EXPECT_FALSE(zym::testing::FileExists(File(name)));
    EXPECT_FALSE(agent_->ScreenshotSuccess("refused"));
    agent_->UnitySetGraphicsDevice(device_, kD3D11, kInitialize);
  }
  ASSERT_TRUE(agent_->ScreenshotSuccess("after"));
  ExpectWrittenOverSlices("after");
  ExpectPicture("after");
}

TEST_P(Direct3D11, NoTargetOrOneThatIsNotATextureIsRetriedWithoutHoldingAnything) {
  MakeTarget({GetParam(), DXGI_FORMAT_R8G8B8A8_UNORM});
  if (HasFatalFailure()) return;
  if (target_ == nullptr) GTEST_SKIP() << "no such render target here";
  // A one-dimensional target, then none at all.
  D3D11_TEXTURE1D_DESC desc{};
  desc.Width = kWidth;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  ID3D11Texture1D* line = nullptr;
  ID3D11RenderTargetView* lineView = nullptr;
  ASSERT_EQ(device_->CreateTexture1D(&desc, nullptr, &line), S_OK);
  ASSERT_EQ(device_->CreateRenderTargetView(line, nullptr, &lineView), S_OK);
  agent_->UnitySetGraphicsDevice(device_, kD3D11, kInitialize);
  agent_->UnityRenderEvent(kInit);
  const ULONG before = References(device_);
  ASSERT_TRUE(agent_->ScreenshotSuccess("later"));
  for (ID3D11RenderTargetView* bound : {lineView, static_cast<ID3D11RenderTargetView*>(nullptr)}) {
    context_->OMSetRenderTargets(1, &bound, nullptr);
    for (int frame = 0; frame < 3; ++frame) {
      agent_->UnityRenderEvent(kBegin);
      agent_->UnityRenderEvent(kEnd);
    }
    EXPECT_FALSE(agent_->ScreenshotSuccess("refused"));
    // Nothing beyond the agent's own references while it waits.
    EXPECT_EQ(References(device_), before);
  }
  context_->OMSetRenderTargets(0, nullptr, nullptr);
  EXPECT_EQ(lineView->Release(), 0u);
  EXPECT_EQ(line->Release(), 0u);
  const ULONG withoutLine = References(device_);
  context_->OMSetRenderTargets(1, &view_, nullptr);
  ExpectWrittenOverSlices("later");
  ExpectPicture("later");
  EXPECT_EQ(References(device_), withoutLine);
}

INSTANTIATE_TEST_SUITE_P(Targets, Direct3D11, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Multisampled" : "Plain"; });

}  // namespace
