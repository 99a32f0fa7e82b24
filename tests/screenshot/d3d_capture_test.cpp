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

  void ExpectPicture(const std::string& name) {
    const DecodedJpeg d = zym::testing::DecodeJpegFile(File(name));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, kWidth);
    EXPECT_EQ(d.height, kHeight);
    // Each quadrant in its colour, in the right place, within JPEG tolerance.
    EXPECT_LT(zym::testing::QuadrantError(d, 8), 12.0);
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

  void Draw() {
    for (int q = 0; q < 4; ++q) {
      const LONG x = (q % 2) * LONG(kWidth / 2), y = (q / 2) * LONG(kHeight / 2);
      const D3DRECT rect{x, y, x + LONG(kWidth / 2), y + LONG(kHeight / 2)};
      ASSERT_EQ(device_->Clear(1, &rect, D3DCLEAR_TARGET,
                               D3DCOLOR_XRGB(kQuadrantColours[q][0], kQuadrantColours[q][1], kQuadrantColours[q][2]), 1.0f, 0),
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
  ASSERT_TRUE(agent_->ScreenshotSuccess("d3d9"));
  EXPECT_FALSE(agent_->ScreenshotSuccess("second"));
  EXPECT_EQ(FramesUntilWritten("d3d9"), int(1 + kSliceCount));
  ExpectPicture("d3d9");
  EXPECT_EQ(References(device_), before);
  // The next screenshot, of the same device, works as well.
  ASSERT_TRUE(agent_->ScreenshotSuccess("again"));
  EXPECT_EQ(FramesUntilWritten("again"), int(1 + kSliceCount));
  ExpectPicture("again");
  EXPECT_EQ(References(device_), before);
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
  EXPECT_EQ(FramesUntilWritten("after"), int(1 + kSliceCount));
  ExpectPicture("after");
}

TEST_P(Direct3D9, ATargetOfAnotherFormatIsRetriedWithoutHoldingAnything) {
  IDirect3DSurface9* other = nullptr;
  const D3DMULTISAMPLE_TYPE samples = GetParam() ? D3DMULTISAMPLE_4_SAMPLES : D3DMULTISAMPLE_NONE;
  if (FAILED(device_->CreateRenderTarget(kWidth, kHeight, D3DFMT_R5G6B5, samples, 0, FALSE, &other, nullptr)))
    GTEST_SKIP() << "no 16-bit render target";
  ASSERT_EQ(device_->SetRenderTarget(0, other), D3D_OK);
  const ULONG before = References(device_);
  agent_->UnitySetGraphicsDevice(device_, kD3D9, kInitialize);
  agent_->UnityRenderEvent(kInit);
  ASSERT_TRUE(agent_->ScreenshotSuccess("later"));
  for (int frame = 0; frame < 3; ++frame) {
    agent_->UnityRenderEvent(kBegin);
    agent_->UnityRenderEvent(kEnd);
  }
  EXPECT_EQ(References(device_), before);
  EXPECT_FALSE(agent_->ScreenshotSuccess("refused"));
  // With a target it can encode bound, the pending capture goes on.
  ASSERT_EQ(device_->SetRenderTarget(0, target_), D3D_OK);
  EXPECT_EQ(other->Release(), 0u);
  EXPECT_EQ(FramesUntilWritten("later"), int(1 + kSliceCount));
  ExpectPicture("later");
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

  // A render target of the format, bound, with the quadrants drawn.
  void MakeTarget(const D3D11Case& c) {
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
      if (FAILED(device_->CheckMultisampleQualityLevels(c.format, 4, &quality)) || quality == 0)
        GTEST_SKIP() << "no 4x multisampling";
    }
    ASSERT_EQ(device_->CreateTexture2D(&desc, nullptr, &target_), S_OK);
    ASSERT_EQ(device_->CreateRenderTargetView(target_, nullptr, &view_), S_OK);
    context_->OMSetRenderTargets(1, &view_, nullptr);
    const D3D11_VIEWPORT viewport{0, 0, float(kWidth), float(kHeight), 0, 1};
    context_->RSSetViewports(1, &viewport);
    const float black[4] = {0, 0, 0, 1};
    context_->ClearRenderTargetView(view_, black);
    DrawQuadrants();
  }

  void DrawQuadrants() {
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
      const float r = kQuadrantColours[q][0] / 255.f, g = kQuadrantColours[q][1] / 255.f, b = kQuadrantColours[q][2] / 255.f;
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

TEST_P(Direct3D11, CapturesTheRenderTargetOverSlices) {
  for (DXGI_FORMAT format : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM}) {
    SCOPED_TRACE(format);
    if (view_ != nullptr) {
      context_->OMSetRenderTargets(0, nullptr, nullptr);
      view_->Release();
      target_->Release();
      view_ = nullptr;
      target_ = nullptr;
    }
    MakeTarget({GetParam(), format});
    if (IsSkipped() || HasFatalFailure()) return;
    const ULONG before = References(device_);
    agent_->UnitySetGraphicsDevice(device_, kD3D11, kInitialize);
    agent_->UnityRenderEvent(kInit);
    const std::string name = "d3d11-" + std::to_string(int(format));
    ASSERT_TRUE(agent_->ScreenshotSuccess(name.c_str()));
    EXPECT_FALSE(agent_->ScreenshotSuccess("second"));
    EXPECT_EQ(FramesUntilWritten(name), int(1 + kSliceCount));
    ExpectPicture(name);
    EXPECT_EQ(References(device_), before);
    // Release layout for the next format's draw.
    for (IUnknown** o : {reinterpret_cast<IUnknown**>(&buffer_), reinterpret_cast<IUnknown**>(&layout_),
                         reinterpret_cast<IUnknown**>(&vs_), reinterpret_cast<IUnknown**>(&ps_)}) {
      (*o)->Release();
      *o = nullptr;
    }
  }
}

TEST_P(Direct3D11, ShutdownMidCaptureReleasesEverything) {
  MakeTarget({GetParam(), DXGI_FORMAT_R8G8B8A8_UNORM});
  if (IsSkipped() || HasFatalFailure()) return;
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
  EXPECT_EQ(FramesUntilWritten("after"), int(1 + kSliceCount));
  ExpectPicture("after");
}

TEST_P(Direct3D11, NoTargetOrOneThatIsNotATextureIsRetriedWithoutHoldingAnything) {
  MakeTarget({GetParam(), DXGI_FORMAT_R8G8B8A8_UNORM});
  if (IsSkipped() || HasFatalFailure()) return;
  const ULONG before = References(device_);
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
  ASSERT_TRUE(agent_->ScreenshotSuccess("later"));
  for (ID3D11RenderTargetView* bound : {lineView, static_cast<ID3D11RenderTargetView*>(nullptr)}) {
    context_->OMSetRenderTargets(1, &bound, nullptr);
    for (int frame = 0; frame < 3; ++frame) {
      agent_->UnityRenderEvent(kBegin);
      agent_->UnityRenderEvent(kEnd);
    }
    EXPECT_FALSE(agent_->ScreenshotSuccess("refused"));
  }
  context_->OMSetRenderTargets(0, nullptr, nullptr);
  EXPECT_EQ(lineView->Release(), 0u);
  EXPECT_EQ(line->Release(), 0u);
  // The immediate context is the one reference the capture keeps while it
  // waits; it goes with the finished file.
  EXPECT_LE(References(device_), before + 1);
  context_->OMSetRenderTargets(1, &view_, nullptr);
  EXPECT_EQ(FramesUntilWritten("later"), int(1 + kSliceCount));
  ExpectPicture("later");
  EXPECT_EQ(References(device_), before);
}

INSTANTIATE_TEST_SUITE_P(Targets, Direct3D11, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Multisampled" : "Plain"; });

}  // namespace
