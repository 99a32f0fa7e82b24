// Screenshot exports: the engine's graphics-device and render-event entry
// points, and the managed side's settings and requests.
//
// Threads: the engine calls UnitySetGraphicsDevice and UnityRenderEvent on
// its render thread; NativeInit, BeginDraw and EndDraw may also be called
// directly. Those render-side calls are serialised by one lock, so a direct
// call never meets a render event inside the helper. Setups, SetEventId,
// SupportFeature and the requests may come from any thread; a request
// takes no lock.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "agent/base/boundary.h"
#include "agent/platform/platform.h"
#include "agent/screenshot/screenshot_agent.h"
#include "agent/screenshot/screenshot_helper.h"
#include "agent/screenshot/trace.h"

namespace zym {
namespace {

// The engine's graphics device events.
enum DeviceEvent : int32_t { kInitialize = 0, kShutdown = 1, kBeforeReset = 2, kAfterReset = 3 };

struct ScreenshotAgent {
  std::mutex renderLock;
  GraphicsApi api = GraphicsApi::kNone;
  void* device = nullptr;
  std::unique_ptr<CScreenShotHelperD3D> helper;
  // The helper requests reach without the render lock; set once it is
  // configured and kept until the library unloads.
  std::atomic<CScreenShotHelperD3D*> live{nullptr};

  std::mutex settingsLock;
  CaptureSettings settings;
  bool configured = false;

  std::atomic<int32_t> initId{-1};
  std::atomic<int32_t> beginId{-1};
  std::atomic<int32_t> endId{-1};
  std::atomic<int32_t> fifthId{-1};
};

// Never destroyed: at process exit the graphics runtime may be gone before
// us, and releasing device objects from the library's unload could crash
// the game. The engine's shutdown event is where they are released.
ScreenshotAgent& Agent() {
  static ScreenshotAgent* const agent = new ScreenshotAgent;
  return *agent;
}

bool IsDirect3D(int32_t deviceType) {
  return deviceType == int32_t(GraphicsApi::kDirect3D9) || deviceType == int32_t(GraphicsApi::kDirect3D11);
}

void SetGraphicsDevice(void* device, int32_t deviceType, int32_t eventType) {
  ScreenshotAgent& a = Agent();
  std::lock_guard<std::mutex> hold(a.renderLock);
  // Other devices are not ours to capture: they leave everything as it is.
  if (!IsDirect3D(deviceType)) return;
  switch (eventType) {
    case kShutdown:
      // Every device object, and our own reference on the device, goes
      // before the device does.
      if (a.helper) a.helper->DetachDevice();
      a.api = GraphicsApi::kNone;
      a.device = nullptr;
      break;
    case kBeforeReset:
      // A Direct3D 9 reset fails while objects of the default pool live.
      if (a.helper) a.helper->DetachDevice();
      break;
    case kAfterReset:
      if (a.helper && a.api != GraphicsApi::kNone) a.helper->AttachDevice(a.api, a.device);
      break;
    default:
      a.api = GraphicsApi(deviceType);
      a.device = device;
      if (a.helper) a.helper->AttachDevice(a.api, a.device);
      break;
  }
}

}  // namespace

void ReleaseGraphicsDevice() {
  ScreenshotAgent& a = Agent();
  std::lock_guard<std::mutex> hold(a.renderLock);
  if (a.helper) a.helper->DetachDevice();
  a.api = GraphicsApi::kNone;
  a.device = nullptr;
}

namespace {

void InitHelper() {
  ScreenshotAgent& a = Agent();
  std::lock_guard<std::mutex> hold(a.renderLock);
  if (a.api == GraphicsApi::kNone) return;
  CaptureSettings settings;
  {
    std::lock_guard<std::mutex> settingsHold(a.settingsLock);
    // Without usable settings there is no slice plan to work to.
    if (!a.configured) return;
    settings = a.settings;
  }
  ScreenshotTrace("w %d, h %d, fc %d, fr %d, fw %d, path %s\n", int(settings.w), int(settings.h), int(settings.fc),
                  int(settings.fr), int(settings.fw), settings.directory);
  // A later init reconfigures the one helper instead of leaking it.
  if (a.helper) {
    a.helper->ConfigureWithDevice(settings, a.api, a.device);
    return;
  }
  auto helper = std::make_unique<CScreenShotHelperD3D>();
  if (!helper->ConfigureWithDevice(settings, a.api, a.device)) return;
  a.helper = std::move(helper);
  a.live.store(a.helper.get(), std::memory_order_release);
}

void BeginDrawStep() {
  ScreenshotAgent& a = Agent();
  std::lock_guard<std::mutex> hold(a.renderLock);
  if (a.helper) a.helper->OnBeginDraw();
}

void EndDrawStep() {
  ScreenshotAgent& a = Agent();
  std::lock_guard<std::mutex> hold(a.renderLock);
  if (a.helper) a.helper->OnEndDraw();
}

void RenderEvent(int32_t eventId) {
  ScreenshotAgent& a = Agent();
  if (eventId == a.initId.load(std::memory_order_relaxed)) {
    InitHelper();
  } else if (eventId == a.beginId.load(std::memory_order_relaxed)) {
    BeginDrawStep();
  } else if (eventId == a.endId.load(std::memory_order_relaxed)) {
    EndDrawStep();
  }
  // The fifth id and every other id do nothing.
}

void StoreSettings(uint32_t w, uint32_t h, uint32_t fc, uint32_t fr, uint32_t fw, const char* directory) {
  CaptureSettings s;
  s.w = w;
  s.h = h;
  s.fc = fc;
  s.fr = fr;
  s.fw = fw;
  // Refused whole: settings with no slice plan, or a directory that does
  // not fit its buffer, leave the previous settings in place.
  SlicePlan plan;
  if (!plan.Configure(h, fw) || directory == nullptr) return;
  const size_t length = ::strnlen(directory, sizeof s.directory);
  if (length >= sizeof s.directory) return;
  std::memcpy(s.directory, directory, length + 1);
  ScreenshotAgent& a = Agent();
  std::lock_guard<std::mutex> hold(a.settingsLock);
  a.settings = s;
  a.configured = true;
  ScreenshotTrace("Setups w %d, h %d, fc %d, fr %d, fw %d, path %s\n", int(w), int(h), int(fc), int(fr), int(fw),
                  s.directory);
}

bool Request(const char* name) {
  CScreenShotHelperD3D* helper = Agent().live.load(std::memory_order_acquire);
  if (helper == nullptr) {
    ScreenshotTrace("Screenshot failed : g_init = false !  file name %s\n", name != nullptr ? name : "");
    return false;
  }
  return helper->RequestScreenshot(name);
}

}  // namespace
}  // namespace zym

void UnitySetGraphicsDevice(void* device, int32_t deviceType, int32_t eventType) {
  zym::GuardedVoid([&] { zym::SetGraphicsDevice(device, deviceType, eventType); });
}

void UnityRenderEvent(int32_t eventId) {
  zym::GuardedVoid([&] { zym::RenderEvent(eventId); });
}

void Setups(uint32_t w, uint32_t h, uint32_t fc, uint32_t fr, uint32_t fw, const char* directory) {
  zym::GuardedVoid([&] { zym::StoreSettings(w, h, fc, fr, fw, directory); });
}

void SetEventId(int32_t initId, int32_t beginId, int32_t endId, int32_t /*spareId*/, int32_t fifthId) {
  zym::ScreenshotAgent& a = zym::Agent();
  a.initId.store(initId, std::memory_order_relaxed);
  a.beginId.store(beginId, std::memory_order_relaxed);
  a.endId.store(endId, std::memory_order_relaxed);
  a.fifthId.store(fifthId, std::memory_order_relaxed);
}

// Without a device the agent can capture (no Direct3D here) there is
// nothing to offer: the managed side then does not ask for screenshots.
bool SupportFeature(const char* feature) {
  return feature != nullptr && zym::CaptureBackendExists() &&
         (std::strcmp(feature, "ScreenshotSuccess") == 0 || std::strcmp(feature, "EventId") == 0);
}

void NativeInit() { zym::GuardedVoid([] { zym::InitHelper(); }); }

void BeginDraw() { zym::GuardedVoid([] { zym::BeginDrawStep(); }); }

void EndDraw() { zym::GuardedVoid([] { zym::EndDrawStep(); }); }

bool ScreenshotSuccess(const char* name) {
  return zym::Guarded([&] { return zym::Request(name); }, false);
}

void Screenshot(const char* name) {
  zym::GuardedVoid([&] { zym::Request(name); });
}
