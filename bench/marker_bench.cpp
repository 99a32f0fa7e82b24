// The engine's hot path: a marker event off the main thread, against an
// empty callback through the same pointer type (the call the engine makes
// anyway); and a begin/end pair on the main thread, against the sample
// push/pop pair it turns into.
#include <benchmark/benchmark.h>

#include "agent/calltree/name_keys.h"
#include "agent/calltree/sample_stack.h"
#include "agent/control/entry.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "agent/markers/marker_capture.h"
#include "bench/ratio_main.h"
#include "testing/engine_double.h"

namespace {

const UnityProfilerMarkerDesc* gMarker = nullptr;

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  zym::testing::EngineDouble& engine = zym::testing::EngineDouble::Instance();
  zym::PluginLoad(engine.Interfaces());
  engine.AnnounceCategory(0, "Render");
  for (int i = 0; i < 100; ++i) engine.AnnounceMarker(("Marker." + std::to_string(i)).c_str(), 0);
  gMarker = engine.AnnounceMarker("Camera.Render", 0);
  zym::StartProfiler(nullptr, false, 1, false, false);
  // Give the marker its key and node before measuring.
  zym::OnMarkerEvent(gMarker, 0, 0, nullptr, nullptr);
  zym::OnMarkerEvent(gMarker, 1, 0, nullptr, nullptr);
}

// Through a volatile pointer so the call is not inlined away, as the
// engine's call through its callback table is not.
IUnityProfilerMarkerEventCallback volatile gCallback = zym::OnMarkerEvent;
void EmptyCallback(const UnityProfilerMarkerDesc*, uint16_t, uint16_t, const UnityProfilerMarkerData*, void*) {}
IUnityProfilerMarkerEventCallback volatile gEmpty = EmptyCallback;

void OffMainThread(benchmark::State& state) {
  Setup();
  zym::ProfilerSession& s = zym::Session();
  const uint32_t main = s.mainThreadId.load();
  s.mainThreadId.store(main + 1);  // this thread now looks like an engine worker
  for (auto _ : state) gCallback(gMarker, 0, 0, nullptr, nullptr);
  s.mainThreadId.store(main);
}
BENCHMARK(OffMainThread)->Name("marker event off the main thread");

void OffMainThreadFloor(benchmark::State& state) {
  for (auto _ : state) gEmpty(gMarker, 0, 0, nullptr, nullptr);
}
BENCHMARK(OffMainThreadFloor)->Name("marker event off the main thread/floor");

void MainThreadPair(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    gCallback(gMarker, 0, 0, nullptr, nullptr);
    gCallback(gMarker, 1, 0, nullptr, nullptr);
  }
}
BENCHMARK(MainThreadPair)->Name("marker begin+end on the main thread");

void SamplePairFloor(benchmark::State& state) {
  Setup();
  const zym::NameKey key = zym::InternName("Bench.Sample");
  for (auto _ : state) {
    zym::SamplePush(key, 2);
    zym::SamplePop(2);
  }
}
BENCHMARK(SamplePairFloor)->Name("marker begin+end on the main thread/floor");

}  // namespace

ZYM_BENCHMARK_MAIN();
