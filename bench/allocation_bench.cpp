// Allocation recording on a real Mono runtime, rounds of case and floor
// interleaved:
// - a new object on a ten-deep managed stack (the walk, both paths, the
//   weak handle, the object map, and the sweeps the loop's collections
//   cause), against the same allocation loop with no-op callbacks (the
//   floor: the runtime's own allocation and callback dispatch);
// - an object reported again (one object-map lookup and one liveness
//   check), against that unprofiled allocation;
// and, for the record, what one weak handle costs (made and freed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "agent/calltree/profiling_record.h"
#include "agent/managed/allocation_tracking.h"
#include "agent/managed/mono_backend.h"
#include "agent/managed/runtime_backend.h"
#include "agent/managed/runtime_binding.h"
#include "testing/mono_host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAllocations = 200000;
constexpr int kReports = 200000;

struct Totals {
  double newNs = 0, floorNs = 0, seenNs = 0, weakNs = 0;
  int rounds = 0;
} gTotals;

void* gLoop = nullptr;
void* gObject = nullptr;
void* gClass = nullptr;
zym::AllocationTrackingHandlers gHandlers;

void NoOpAllocation(void*, zym::RtObject*, zym::RtClass*) {}

bool StartOnce() {
  static bool started = false, ok = false;
  if (started) return ok;
  started = true;
  auto& host = zym::testing::TheMonoHost();
  if (!host.Start(zym::testing::MonoRuntimePath(), "")) return false;
  void* allocations = host.LoadAssembly(zym::testing::ManagedFixtureDir() + "/Allocations.dll");
  gLoop = host.FindMethod(allocations, "Alloc", "Bench", "Loop", 1);
  if (gLoop == nullptr) return false;
  // Allocation mode: the allocation handler and the shadow stacks.
  if (!zym::StartProfiler(host.runtimePath().c_str(), true, 0, false, false)) return false;
  gHandlers = zym::AllocationHandlersForMode(zym::kModeAllocation);
  gObject = host.NewObject(allocations, "Alloc", "Pair");  // recorded now, at the root
  gClass = reinterpret_cast<void*>(1);                     // any class: the object is known
  ok = gObject != nullptr && gHandlers.allocation != nullptr;
  return ok;
}

void Install(bool agent) {
  const zym::MonoApi& m = zym::Mono();
  m.profilerInstallAllocation(agent ? gHandlers.allocation : NoOpAllocation);
  zym::InstallEnterLeave(agent ? gHandlers.shadowEnter : nullptr, agent ? gHandlers.shadowLeave : nullptr);
}

double RunLoopNs(int n) {
  void* args[1] = {&n};
  const auto t0 = Clock::now();
  zym::testing::TheMonoHost().Invoke(gLoop, nullptr, args);
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

double ReportAgainNs(int n) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) gHandlers.allocation(nullptr, gObject, gClass);
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

double WeakHandlesNs(int n) {
  const zym::MonoApi& m = zym::Mono();
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) m.gchandleFree(m.gchandleNewWeakref(gObject, 0));
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

void Allocations(benchmark::State& state) {
  if (!StartOnce()) {
    state.SkipWithError("the Mono runtime or the allocation fixtures are missing");
    return;
  }
  // The loop's methods are compiled (instrumented) on the first call.
  Install(true);
  RunLoopNs(1000);
  for (auto _ : state) {
    Install(true);
    const double c = RunLoopNs(kAllocations);
    const double s = ReportAgainNs(kReports);
    Install(false);
    const double f = RunLoopNs(kAllocations);
    const double w = zym::Mono().gchandleNewWeakref != nullptr ? WeakHandlesNs(kReports) : 0;
    state.SetIterationTime(c * 1e-9);
    gTotals.newNs += c;
    gTotals.floorNs += f;
    gTotals.seenNs += s;
    gTotals.weakNs += w;

    ++gTotals.rounds;
  }
  Install(true);
}
BENCHMARK(Allocations)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gTotals.rounds == 0) return 1;
  const double a = double(kAllocations) * gTotals.rounds, r = double(kReports) * gTotals.rounds;
  const double newNs = gTotals.newNs / a, floorNs = gTotals.floorNs / a, seenNs = gTotals.seenNs / r,
               weakNs = gTotals.weakNs / r;
  std::printf("new object on a ten-deep stack: %.1f ns per allocation, unprofiled loop %.1f ns; agent's work %.1f ns "
              "(target under 1000)\n",
              newNs, floorNs, newNs - floorNs);
  std::printf("ratio new object / unprofiled allocation %.2f\n", newNs / floorNs);
  std::printf("object reported again: %.1f ns per report (target under 100)\n", seenNs);
  std::printf("ratio object seen before / unprofiled allocation %.2f\n", seenNs / floorNs);
  std::printf("one weak handle made and freed (part of each new object's cost): %.1f ns\n", weakNs);
  // That the loop's objects were recorded at all: the Pair leaf's count.
  const zym::ProfilingRecord* record = zym::MainRecord();
  uint32_t counted = 0;
  for (const zym::CallNode* n = record->cumulativeAllocTree.root; n != nullptr;) {
    if (n->live->children.empty()) {
      counted = n->live->count1;
      break;
    }
    const zym::CallNode* last = nullptr;
    for (const auto& child : n->live->children) last = child.second;
    n = last;
  }
  std::printf("objects counted at the deepest leaf: %u (of %d allocated in the profiled rounds)\n", counted,
              kAllocations * gTotals.rounds + 1000);
  return 0;
}
