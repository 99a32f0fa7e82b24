/*
 * Draws a moving picture with Direct3D 11 and tells the agent about the device, each frame's start
 * and end, and the screenshots wanted. Start keeps the device only if it could be made; without
 * one, BeginFrame, EndFrame and Stop do nothing. Outside Windows the same methods are stubs and
 * Start returns false.
 */
#include "host/game_screenshots.h"

#include <cstdio>

#if defined(_WIN32)
#include "testing/d3d11_window.h"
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
const char kShaders[] = R"(
float4 gradient(float4 p : SV_Position) : SV_Target {
  float2 uv = p.xy / float2(1280, 720);
  return float4(uv.x, 0.3 + 0.5 * uv.y, 1 - uv.x, 1);
}
float4 box(float4 p : SV_Position) : SV_Target { return float4(1, 1, 1, 1); }
)";

struct GameScreenshots::Device : testing::D3D11Window {
  void Draw(int frame) {
    D3D11Window::Draw(0);
    // The box moves across the screen, a step per frame.
    const float x = float((frame * 7) % (kWidth - 160)), y = float((frame * 3) % (kHeight - 90));
    // The modulo leaves room for the box's own size, so it stays whole on screen: at frame 200, x
    // is 1400 % 1120 = 280 and y is 600 % 630 = 600.
    const D3D11_VIEWPORT moving{x, y, 160, 90, 0, 1};
    D3D11Window::Draw(1, &moving);
  }
};

GameScreenshots::GameScreenshots(const testing::ZymApi& api) : api_(&api) {}

// After an explicit Stop this second call finds no device and does nothing.
GameScreenshots::~GameScreenshots() { Stop(); }

bool GameScreenshots::Start(const std::string& dir) {
  auto device = std::make_unique<Device>();
  if (const char* why = device->Make(kWidth, kHeight, kShaders, {"gradient", "box"})) {
    std::fprintf(stderr, "zym_game: no screenshots: %s\n", why);
    return false;
  }
  device_ = std::move(device);
  const std::string folder = dir + "\\";
  // The event ids are handed over before the first event is raised with one of them.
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
  // Frame 0 is skipped, so a 300-frame run asks at 100 and 200. The request precedes the frame-end
  // event, and Present follows both.
  if (frame > 0 && frame % kEvery == 0) {
    const std::string name = "frame" + std::to_string(frame);
    if (api_->ScreenshotSuccess(name.c_str())) ++requested_;
  }
  api_->UnityRenderEvent(kEndEvent);
  device_->swapChain->Present(0, 0);
}

void GameScreenshots::Stop() {
  if (!device_) return;
  // The agent is told of the shutdown while the device still exists; only then is it released.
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
