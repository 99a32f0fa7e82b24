// Method enter+leave of a recorded method on a real Mono runtime: a managed
// loop calling one small method, with the agent's mode-1 handlers
// installed, against the same loop with the no-op callbacks installed (the
// floor: the runtime's own instrumentation and callback dispatch). Rounds
// interleave case and floor. The agent's work per call (case less floor)
// is then set against a bare sample push/pop pair, the least that
// recording a call into the sample tree can cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "agent/calltree/call_node.h"
#include "agent/calltree/sample_stack.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "agent/managed/method_capture.h"
#include "agent/managed/mono_backend.h"
#include "agent/managed/runtime_backend.h"
#include "agent/managed/runtime_binding.h"
#include "testing/mono_host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCalls = 200000;

struct Totals {
  double caseNs = 0, floorNs = 0, pairNs = 0;
  int rounds = 0;
} gTotals;

void* gLoop = nullptr;

bool StartOnce() {
  static bool started = false, ok = false;
  if (started) return ok;
  started = true;
  auto& host = zym::testing::TheMonoHost();
  if (!host.Start(zym::testing::MonoRuntimePath(), "")) return false;
  void* game = host.LoadAssembly(zym::testing::ManagedFixtureDir() + "/Assembly-CSharp.dll");
  gLoop = host.FindMethod(game, "Game", "Bench", "Loop", 1);
  if (gLoop == nullptr) return false;
  zym::SetCpuSubMode(1);  // every level recorded
  // Sample mode on an engine without marker support: the method handlers.
  ok = zym::StartProfiler(host.runtimePath().c_str(), false, 1, false, false);
  return ok;
}

double RunLoopNs(int calls) {
  void* args[1] = {&calls};
  const auto t0 = Clock::now();
  zym::testing::TheMonoHost().Invoke(gLoop, nullptr, args);
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

double BarePairsNs(int calls) {
  // The same kind and depth as the recorded call: one method node below
  // the current one.
  const zym::NameKey key = zym::NameKey(uintptr_t(gLoop));
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) {
    zym::SamplePush(key, zym::kKindMethod);
    zym::SamplePop(zym::kKindMethod);
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

void EnterLeave(benchmark::State& state) {
  if (!StartOnce()) {
    state.SkipWithError("the Mono runtime or the fixture game is missing");
    return;
  }
  // The loop's methods are compiled (instrumented) on the first call.
  RunLoopNs(1000);
  for (auto _ : state) {
    zym::InstallEnterLeave(zym::MethodEnter, zym::MethodLeave);
    const double c = RunLoopNs(kCalls);
    zym::InstallEnterLeave(zym::NoOpMethod, zym::NoOpMethod);
    const double f = RunLoopNs(kCalls);
    const double p = BarePairsNs(kCalls);
    state.SetIterationTime(c * 1e-9);
    gTotals.caseNs += c;
    gTotals.floorNs += f;
    gTotals.pairNs += p;
    ++gTotals.rounds;
  }
  const double n = double(kCalls) * gTotals.rounds;
  state.counters["case_ns"] = gTotals.caseNs / n;
  state.counters["floor_ns"] = gTotals.floorNs / n;
  state.counters["pair_ns"] = gTotals.pairNs / n;
}
BENCHMARK(EnterLeave)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gTotals.rounds == 0) return 1;
  const double n = double(kCalls) * gTotals.rounds;
  const double caseNs = gTotals.caseNs / n, floorNs = gTotals.floorNs / n, pairNs = gTotals.pairNs / n;
  const double work = caseNs - floorNs;
  std::printf("enter+leave of a recorded method: %.1f ns per call, floor (no-op callbacks) %.1f ns\n", caseNs,
              floorNs);
  std::printf("agent's work per call %.1f ns, bare sample push/pop pair %.1f ns\n", work, pairNs);
  std::printf("ratio agent work / bare pair %.2f (target at most 1.30); case / floor %.2f\n", work / pairNs,
              caseNs / floorNs);
  return 0;
}
