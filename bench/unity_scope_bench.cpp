// A sample scope through the zym package on a real Mono runtime with the
// built agent: `using (Zym.Sample("AI.Think")) {}` and `Zym.Sample(1001)`,
// each against the floor a managed caller cannot beat, the bare exports
// called with the name already encoded. Rounds interleave case and floor;
// the session records the scopes (sample mode, method capture off) and
// writes no file.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/interleave.h"
#include "bench/ratio_main.h"
#include "testing/mono_host.h"
#include "testing/zym_api.h"

namespace {

constexpr int kScopes = 100000;
constexpr int kRounds = 15;

void* gChecks = nullptr;

bool StartOnce() {
  static bool started = false, ok = false;
  if (started) return ok;
  started = true;
  const std::string agentPath = zym::testing::DefaultAgentPath();
  static zym::testing::LoadedAgent agent(agentPath);
  auto& host = zym::testing::TheMonoHost();
  const std::string dir = zym::testing::ManagedFixtureDir();
  if (!agent.ok() || !host.Start(zym::testing::MonoRuntimePath(), agentPath)) return false;
  if (host.LoadAssembly(dir + "/UnityEngine.dll") == nullptr || host.LoadAssembly(dir + "/ZymCallBack.dll") == nullptr)
    return false;
  gChecks = host.LoadAssembly(dir + "/PackageChecks.dll");
  // Sample mode, no method capture: every push and pop is recorded.
  agent.api().WinProfileCPU(3);
  ok = gChecks != nullptr && agent.api().StartProfilerOn(host.runtimePath().c_str(), false, 1, false, nullptr, false);
  return ok;
}

double Loop(const char* method, int n) {
  auto& host = zym::testing::TheMonoHost();
  void* m = host.FindMethod(gChecks, "PackageChecks", "Bench", method, 1);
  void* args[] = {&n};
  return zym::bench::TimeNs([&] { host.Invoke(m, nullptr, args); });
}

void Pair(benchmark::State& state, const char* scopes, const char* exports, const std::string& name) {
  if (!StartOnce()) {
    state.SkipWithError("the Mono runtime, the agent or the package is missing");
    return;
  }
  // Compiled and warm before the first round.
  Loop(scopes, 1000);
  Loop(exports, 1000);
  zym::bench::PairTimes t;
  for (auto _ : state) {
    t = zym::bench::Interleave(kRounds, kScopes, [&] { return Loop(scopes, kScopes); },
                               [&] { return Loop(exports, kScopes); });
    state.SetIterationTime(t.caseNs * kScopes * 1e-9);
  }
  zym::bench::ReportPair(state, name, t);
}

void ScopeByName(benchmark::State& state) {
  Pair(state, "Scopes", "Exports", "Zym.Sample(name) scope vs bare exports (ns per scope)");
}
void ScopeById(benchmark::State& state) {
  Pair(state, "IdScopes", "IdExports", "Zym.Sample(id) scope vs bare exports (ns per scope)");
}
BENCHMARK(ScopeByName)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ScopeById)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

ZYM_BENCHMARK_MAIN();
