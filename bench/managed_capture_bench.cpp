// Method enter+leave on a real Mono runtime: a managed loop calling one
// small method, with the agent's mode-1 handlers installed, against the
// same loop with the no-op callbacks installed (the floor: the runtime's
// own instrumentation and callback dispatch). Rounds interleave case and
// floor. The agent's work per call (case less floor) is set against four
// counter reads, what a recorded call must at least read, and against a
// bare sample push/pop pair:
//   recorded: CPU sub-mode 1, every level a node (the loop's callee too);
//   skipped: CPU sub-mode 0, the same calls four levels down, which the
//            depth rule leaves out.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/calltree/call_node.h"
#include "agent/calltree/sample_stack.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "agent/managed/method_capture.h"
#include "agent/managed/mono_backend.h"
#include "agent/managed/runtime_backend.h"
#include "agent/managed/runtime_binding.h"
#include "agent/platform/platform.h"
#include "bench/interleave.h"
#include "testing/mono_host.h"

namespace {

using zym::bench::Median;
using zym::bench::TimeNs;

constexpr int kCalls = 200000;
constexpr int kRounds = 21;

void* gLoop = nullptr;
void* gDeep = nullptr;

bool StartOnce() {
  static bool started = false, ok = false;
  if (started) return ok;
  started = true;
  auto& host = zym::testing::TheMonoHost();
  if (!host.Start(zym::testing::MonoRuntimePath(), "")) return false;
  void* game = host.LoadAssembly(zym::testing::ManagedFixtureDir() + "/Assembly-CSharp.dll");
  gLoop = host.FindMethod(game, "Game", "Bench", "Loop", 1);
  gDeep = host.FindMethod(game, "Game", "Bench", "Deep", 1);
  if (gLoop == nullptr || gDeep == nullptr) return false;
  // Sample mode on an engine without marker support: the method handlers.
  ok = zym::StartProfiler(host.runtimePath().c_str(), false, 1, false, false);
  return ok;
}

double RunNs(void* method, int calls) {
  void* args[1] = {&calls};
  return TimeNs([&] { zym::testing::TheMonoHost().Invoke(method, nullptr, args); });
}

double FourReadsNs(int calls) {
  return TimeNs([&] {
    for (int i = 0; i < calls; ++i) {
      benchmark::DoNotOptimize(zym::platform::ReadCounter());
      benchmark::DoNotOptimize(zym::platform::ReadCounter());
      benchmark::DoNotOptimize(zym::platform::ReadCounter());
      benchmark::DoNotOptimize(zym::platform::ReadCounter());
    }
  });
}

double BarePairsNs(int calls) {
  // The same kind and depth as the recorded call: one method node below
  // the current one.
  const zym::NameKey key = zym::NameKey(uintptr_t(gLoop));
  return TimeNs([&] {
    for (int i = 0; i < calls; ++i) {
      zym::SamplePush(key, zym::kKindMethod);
      zym::SamplePop(zym::kKindMethod);
    }
  });
}

struct Figures {
  double caseNs = 0, floorNs = 0, readsNs = 0, pairNs = 0;
  double work() const { return caseNs - floorNs; }
};
Figures gRecorded, gSkipped;
bool gEnterLeaveMode = false;

// Per call, medians of rounds in which the case, the floor, four counter
// reads and the bare pair take turns.
Figures Measure(void* method, uint32_t subMode) {
  zym::SetCpuSubMode(subMode);
  // The methods are compiled (instrumented) on the first call.
  zym::InstallEnterLeave(zym::MethodEnter, zym::MethodLeave);
  RunNs(method, 1000);
  std::vector<double> c, f, r, p;
  for (int round = 0; round < kRounds; ++round) {
    auto measureCase = [&] {
      zym::InstallEnterLeave(zym::MethodEnter, zym::MethodLeave);
      c.push_back(RunNs(method, kCalls) / kCalls);
    };
    auto measureFloor = [&] {
      zym::InstallEnterLeave(zym::NoOpMethod, zym::NoOpMethod);
      f.push_back(RunNs(method, kCalls) / kCalls);
    };
    if (round % 2 == 0) {
      measureCase();
      measureFloor();
    } else {
      measureFloor();
      measureCase();
    }
    r.push_back(FourReadsNs(kCalls) / kCalls);
    p.push_back(BarePairsNs(kCalls) / kCalls);
  }
  zym::InstallEnterLeave(zym::NoOpMethod, zym::NoOpMethod);
  return {Median(c), Median(f), Median(r), Median(p)};
}

void Report(benchmark::State& state, const Figures& t) {
  state.counters["case_ns"] = t.caseNs;
  state.counters["floor_ns"] = t.floorNs;
  state.counters["work_ns"] = t.work();
  state.counters["four_reads_ns"] = t.readsNs;
  state.counters["work_per_reads"] = t.readsNs > 0 ? t.work() / t.readsNs : 0;
}

void RecordedCall(benchmark::State& state) {
  if (!StartOnce()) {
    state.SkipWithError("the Mono runtime or the fixture game is missing");
    return;
  }
  gEnterLeaveMode = zym::EnterLeaveModeFlag();
  for (auto _ : state) gRecorded = Measure(gLoop, 1);
  Report(state, gRecorded);
}
BENCHMARK(RecordedCall)->Iterations(1)->Unit(benchmark::kMillisecond);

void SkippedCall(benchmark::State& state) {
  if (!StartOnce()) {
    state.SkipWithError("the Mono runtime or the fixture game is missing");
    return;
  }
  for (auto _ : state) gSkipped = Measure(gDeep, 0);
  Report(state, gSkipped);
}
BENCHMARK(SkippedCall)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gRecorded.readsNs == 0 || gSkipped.readsNs == 0) return 1;
  // Sub-mode 0 has depth bookkeeping only where enter/leave pairs come
  // without method-invoke callbacks, as on this runtime.
  std::printf("runtime in enter/leave mode: %s\n", gEnterLeaveMode ? "yes" : "no");
  const Figures& a = gRecorded;
  std::printf("recorded call (sub-mode 1): %.1f ns, floor %.1f ns, agent's work %.1f ns; four counter reads %.1f ns, "
              "bare pair %.1f ns\n",
              a.caseNs, a.floorNs, a.work(), a.readsNs, a.pairNs);
  std::printf("ratio recorded work / four reads %.2f (goal at most 1.20); / bare pair %.2f\n", a.work() / a.readsNs,
              a.work() / a.pairNs);
  const Figures& b = gSkipped;
  std::printf("skipped call (sub-mode 0, four levels down): %.1f ns, floor %.1f ns, agent's work %.1f ns\n", b.caseNs,
              b.floorNs, b.work());
  std::printf("ratio skipped work / four reads %.2f (goal at most 0.30)\n", b.work() / b.readsNs);
  return 0;
}
