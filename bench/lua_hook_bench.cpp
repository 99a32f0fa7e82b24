// The Lua call hook's cost per event on each real runtime: a script of a
// million calls of a small function, run unhooked, with a bare C hook of
// the same runtime (lua_getinfo "f", one lookup, one lua_gc, two counter
// reads: the floor), and with the agent's hook in call-tree mode through
// the exports. The three run interleaved, round by round; per event is the
// time beyond the unhooked run, over two events (call and return) a call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/platform/platform.h"
#include "testing/lua/lua_runtime.h"

#include "include/zym.h"

namespace {

constexpr int kCalls = 1000000;
constexpr const char* kScript =
    "if jit then jit.off() end\n"
    "function small(x) return x + 1 end\n"
    "function run() local s = 0 for i = 1, 1000000 do s = small(s) end return s end\n";

struct Runtime {
  const char* name;
  const char* path;
};
const Runtime kRuntimes[] = {
    {"lua5.1", "/usr/lib/x86_64-linux-gnu/liblua5.1.so.0"}, {"lua5.2", "/usr/lib/x86_64-linux-gnu/liblua5.2.so.0"},
    {"lua5.3", "/usr/lib/x86_64-linux-gnu/liblua5.3.so.0"}, {"lua5.4", "/usr/lib/x86_64-linux-gnu/liblua5.4.so.0"},
    {"luajit", "/usr/lib/x86_64-linux-gnu/libluajit-5.1.so.2"},
};

// The floor hook's runtime functions, bound by name like the agent's.
struct FloorApi {
  int (*getinfo)(void*, const char*, void*);
  const char* what = "f";
  const void* (*topointer)(void*, int);
  void (*settop)(void*, int);
  void* gc;
  bool variadicGc;
  std::unordered_map<const void*, int> seen;
  int64_t sink = 0;
};
FloorApi gFloor;

void FloorHook(void* L, void* ar) {
  FloorApi& f = gFloor;
  const int64_t t0 = zym::platform::ReadCounter();
  const void* fn = nullptr;
  if (f.getinfo(L, f.what, ar) != 0) {
    fn = f.topointer(L, -1);
    f.settop(L, -2);
  }
  auto it = f.seen.find(fn);
  if (it == f.seen.end()) it = f.seen.emplace(fn, 0).first;
  const int kb = f.variadicGc ? reinterpret_cast<int (*)(void*, int, ...)>(f.gc)(L, 3, 0)
                              : reinterpret_cast<int (*)(void*, int, int)>(f.gc)(L, 3, 0);
  f.sink += it->second + kb + (zym::platform::ReadCounter() - t0);
}

struct Figures {
  std::string name;
  double unhooked = 0, floor = 0, floorS = 0, agent = 0;  // ns per call of small, best round
};
std::vector<Figures> gFigures;

void BM_LuaHook(benchmark::State& state, const Runtime rt) {
  zym::testing::LuaRuntime lua(rt.path);
  if (!lua.ok() || !lua.Run(kScript)) {
    state.SkipWithError("runtime not available");
    return;
  }
  void* L = lua.state();
  void* lib = zym::platform::LoadModule(rt.path);
  auto sethook = reinterpret_cast<void (*)(void*, void (*)(void*, void*), int, int)>(
      zym::platform::FindSymbol(lib, "lua_sethook"));
  gFloor.getinfo = reinterpret_cast<int (*)(void*, const char*, void*)>(zym::platform::FindSymbol(lib, "lua_getinfo"));
  gFloor.topointer = reinterpret_cast<const void* (*)(void*, int)>(zym::platform::FindSymbol(lib, "lua_topointer"));
  gFloor.settop = reinterpret_cast<void (*)(void*, int)>(zym::platform::FindSymbol(lib, "lua_settop"));
  gFloor.gc = zym::platform::FindSymbol(lib, "lua_gc");
  gFloor.variadicGc = lua.version() == 504;
  gFloor.seen.clear();

  // The managed side's sequence: settings without files, a run with Lua.
  LuaSettingsFromCSharp(rt.path, L, 2, nullptr, nullptr, nullptr, nullptr, 0, 0, 10);
  StartProfilerOn(nullptr, false, 1, false, nullptr, true);

  using Clock = std::chrono::steady_clock;
  auto time = [&] {
    const auto t0 = Clock::now();
    lua.Call("run");
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kCalls;
  };
  Figures best{rt.name, 1e30, 1e30, 1e30, 1e30};
  int frame = 0;
  for (auto _ : state) {
    sethook(L, nullptr, 0, 0);
    best.unhooked = std::min(best.unhooked, time());
    gFloor.what = "f";
    sethook(L, FloorHook, 3, 0);
    best.floor = std::min(best.floor, time());
    // The same with the definition the agent checks a function against.
    gFloor.what = "fS";
    best.floorS = std::min(best.floorS, time());
    ChangeLuaMainState(L);  // the agent's hook again
    best.agent = std::min(best.agent, time());
    SetFrameAtEnd(frame++);
  }
  sethook(L, nullptr, 0, 0);
  StopProfiling();
  state.counters["unhooked_ns_call"] = best.unhooked;
  state.counters["floor_ns_event"] = (best.floor - best.unhooked) / 2;
  state.counters["agent_ns_event"] = (best.agent - best.unhooked) / 2;
  gFigures.push_back(best);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const Runtime& rt : kRuntimes) {
    benchmark::RegisterBenchmark((std::string("lua_hook/") + rt.name).c_str(), BM_LuaHook, rt)
        ->Iterations(7)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-8s %16s %15s %15s %15s %7s %9s\n", "runtime", "unhooked ns/call", "floor ns/event",
              "floor+S ns/ev", "agent ns/event", "ratio", "ratio(+S)");
  for (const Figures& f : gFigures) {
    const double floor = (f.floor - f.unhooked) / 2, floorS = (f.floorS - f.unhooked) / 2;
    const double agent = (f.agent - f.unhooked) / 2;
    std::printf("%-8s %16.1f %15.1f %15.1f %15.1f %7.2f %9.2f\n", f.name.c_str(), f.unhooked, floor, floorS, agent,
                agent / floor, agent / floorS);
  }
  return 0;
}
