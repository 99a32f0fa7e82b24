#include "host/game_screenshots.h"

#include <cstdio>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi.h>
#include <windows.h>
#endif

namespace zym::game {
namespace {

constexpr int32_t kInitEvent = 1, kBeginEvent = 2, kEndEvent = 3;
constexpr int32_t kDirect3D11 = 2, kInitialize = 0, kShutdown = 1;
constexpr unsigned kWidth = 1280, kHeight = 720;
// Rows of a frame written per frame end: 72 of them.
constexpr unsigned kSlices = 10;
constexpr int kEvery = 100;

}  // namespace

#if defined(_WIN32)

// A full-screen gradient, and a white box where the frame number puts it:
// every frame's picture is its own.
const char kShader[] = R"(
float4 vs(uint id : SV_VertexID) : SV_Position {
  float2 p = float2((id << 1) & 2, id & 2);
  return float4(p * float2(2, -2) + float2(-1, 1), 0.5, 1);
}
float4 ps(float4 p : SV_Position) : SV_Target {
  float2 uv = p.xy / float2(1280, 720);
  return float4(uv.x, 0.3 + 0.5 * uv.y, 1 - uv.x, 1);
}
float4 box(float4 p : SV_Position) : SV_Target { return float4(1, 1, 1, 1); }
)";

struct GameScreenshots::Device {
  HWND window = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  IDXGISwapChain* swapChain = nullptr;
  ID3D11RenderTargetView* view = nullptr;
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11PixelShader* box = nullptr;

  ~Device() {
    for (IUnknown* o : {static_cast<IUnknown*>(box), static_cast<IUnknown*>(ps), static_cast<IUnknown*>(vs), static_cast<IUnknown*>(view),
                        static_cast<IUnknown*>(swapChain), static_cast<IUnknown*>(context),
                        static_cast<IUnknown*>(device)})
      if (o != nullptr) o->Release();
    if (window != nullptr) DestroyWindow(window);
  }

  const char* Make() {
    window = CreateWindowExA(0, "STATIC", "zym_game", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr,
                             nullptr);
    if (window == nullptr) return "no window";
    DXGI_SWAP_CHAIN_DESC sd{};
    sd.BufferDesc.Width = kWidth;
    sd.BufferDesc.Height = kHeight;
    sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    sd.SampleDesc.Count = 1;
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.BufferCount = 1;
    sd.OutputWindow = window;
    sd.Windowed = TRUE;
    sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    if (FAILED(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                             D3D11_SDK_VERSION, &sd, &swapChain, &device, nullptr, &context)))
      return "no Direct3D 11 device (no display?)";
    ID3D11Texture2D* back = nullptr;
    if (FAILED(swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back))))
      return "no back buffer";
    const HRESULT hr = device->CreateRenderTargetView(back, nullptr, &view);
    back->Release();
    if (FAILED(hr)) return "no render target view";
    ID3DBlob* code[3] = {nullptr, nullptr, nullptr};
    const char* entries[3][2] = {{"vs", "vs_4_0"}, {"ps", "ps_4_0"}, {"box", "ps_4_0"}};
    for (int i = 0; i < 3; ++i) {
      if (FAILED(D3DCompile(kShader, sizeof kShader - 1, "game", nullptr, nullptr, entries[i][0], entries[i][1], 0, 0,
                            &code[i], nullptr)))
        return "the shaders do not compile";
    }
    device->CreateVertexShader(code[0]->GetBufferPointer(), code[0]->GetBufferSize(), nullptr, &vs);
    device->CreatePixelShader(code[1]->GetBufferPointer(), code[1]->GetBufferSize(), nullptr, &ps);
    device->CreatePixelShader(code[2]->GetBufferPointer(), code[2]->GetBufferSize(), nullptr, &box);
    for (ID3DBlob* c : code) c->Release();
    return vs != nullptr && ps != nullptr && box != nullptr ? nullptr : "no shaders";
  }

  void Draw(int frame) {
    context->OMSetRenderTargets(1, &view, nullptr);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->IASetInputLayout(nullptr);
    context->VSSetShader(vs, nullptr, 0);
    context->PSSetShader(ps, nullptr, 0);
    const D3D11_VIEWPORT whole{0, 0, float(kWidth), float(kHeight), 0, 1};
    context->RSSetViewports(1, &whole);
    context->Draw(3, 0);
    // The box moves across the screen, a step per frame.
    const float x = float((frame * 7) % (kWidth - 160)), y = float((frame * 3) % (kHeight - 90));
    const D3D11_VIEWPORT moving{x, y, 160, 90, 0, 1};
    context->RSSetViewports(1, &moving);
    context->PSSetShader(box, nullptr, 0);
    context->Draw(3, 0);
  }
};

GameScreenshots::GameScreenshots(const testing::ZymApi& api) : api_(&api) {}

GameScreenshots::~GameScreenshots() { Stop(); }

bool GameScreenshots::Start(const std::string& dir) {
  auto device = std::make_unique<Device>();
  if (const char* why = device->Make()) {
    std::fprintf(stderr, "zym_game: no screenshots: %s\n", why);
    return false;
  }
  device_ = std::move(device);
  const std::string folder = dir + "\\";
  api_->SetEventId(kInitEvent, kBeginEvent, kEndEvent, -1, -1);
  api_->Setups(kWidth, kHeight, 0, 0, kSlices, folder.c_str());
  api_->UnitySetGraphicsDevice(device_->device, kDirect3D11, kInitialize);
  api_->UnityRenderEvent(kInitEvent);
  if (!api_->SupportFeature("ScreenshotSuccess")) std::fprintf(stderr, "zym_game: the agent takes no screenshots\n");
  return true;
}

void GameScreenshots::BeginFrame(int) {
  if (device_) api_->UnityRenderEvent(kBeginEvent);
}

void GameScreenshots::EndFrame(int frame) {
  if (!device_) return;
  device_->Draw(frame);
  if (frame > 0 && frame % kEvery == 0) {
    const std::string name = "frame" + std::to_string(frame);
    if (api_->ScreenshotSuccess(name.c_str())) ++requested_;
  }
  api_->UnityRenderEvent(kEndEvent);
  device_->swapChain->Present(0, 0);
}

void GameScreenshots::Stop() {
  if (!device_) return;
  api_->UnitySetGraphicsDevice(device_->device, kDirect3D11, kShutdown);
  device_.reset();
}

#else

// No Direct3D here.
struct GameScreenshots::Device {};
GameScreenshots::GameScreenshots(const testing::ZymApi& api) : api_(&api) {}
GameScreenshots::~GameScreenshots() = default;
bool GameScreenshots::Start(const std::string&) { return false; }
void GameScreenshots::BeginFrame(int) {}
void GameScreenshots::EndFrame(int) {}
void GameScreenshots::Stop() {}

#endif

}  // namespace zym::game
