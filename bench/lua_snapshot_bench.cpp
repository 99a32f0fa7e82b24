// The Lua memory snapshot through LuaDumpObj on a heap of about 1,000,000
// objects (tables, nested tables and closures) on a real Lua, against the
// floor: a plain recursive C walker of the same graph through the same Lua
// C API, with a visited set and no names, no checks and no output. Rounds
// alternate the order of floor, count form and detailed form; the files
// go to a temporary folder, emptied each round and removed at the end.
// Prints objects walked per second and each form's rate as a ratio of the
// floor's. The detailed form's time is the calling thread's and includes
// its full collection, which is also timed alone for reference; its files
// are written by the agent's snapshot writer beside the caller, and the
// time until they are (StopProfiling waits for them) is printed apart.
// Nothing else runs while a step is timed. A first, untimed detailed snapshot names
// the heap's slots (a name is made and written once per process); its
// time is printed apart. ZYM_LUA_BENCH_LIB names another Lua library
// (Debian's 5.4 by default).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "include/zym.h"
#include "testing/agent_loader.h"
#include "testing/capture_files.h"
#include "testing/lua/lua_runtime.h"

namespace {

using Clock = std::chrono::steady_clock;
using zym::testing::LuaState;
constexpr int kEntries = 333334;  // three objects each

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string LibraryPath() {
  const char* env = std::getenv("ZYM_LUA_BENCH_LIB");
  return env != nullptr ? env : "/usr/lib/x86_64-linux-gnu/liblua5.4.so.0";
}

// The floor's set: the cheapest there is, open addressing on the low 32
// bits at a quarter full (the agent's keys are whole addresses, which tell
// apart objects that share their low 32 bits).
class Visited {
 public:
  explicit Visited(size_t capacity) : slots_(capacity, 0), mask_(capacity - 1) {}
  bool Insert(uint32_t id) {
    if (id == 0) id = 1;  // the floor may merge two ids; it only counts
    for (size_t i = size_t((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> 29) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i] == id) return false;
      if (slots_[i] == 0) {
        slots_[i] = id;
        return true;
      }
    }
  }

 private:
  std::vector<uint32_t> slots_;
  size_t mask_;
};

struct FloorWalker {
  int (*type)(LuaState*, int);
  const void* (*topointer)(LuaState*, int);
  void (*settop)(LuaState*, int);
  void (*pushvalue)(LuaState*, int);
  void (*pushnil)(LuaState*);
  int (*next)(LuaState*, int);
  int (*getmetatable)(LuaState*, int);
  const char* (*getupvalue)(LuaState*, int, int);
  int (*checkstack)(LuaState*, int);
  int registry;
  size_t objects = 0;

  static bool Object(int t) { return t == 5 || t == 6 || t == 7 || t == 8; }

  // The value at the top, popped when done.
  void Walk(LuaState* L, Visited& seen) {
    const int t = type(L, -1);
    if (!Object(t) || !seen.Insert(uint32_t(reinterpret_cast<uintptr_t>(topointer(L, -1))))) {
      settop(L, -2);
      return;
    }
    ++objects;
    checkstack(L, 4);
    if (t == 5) {
      if (getmetatable(L, -1)) Walk(L, seen);
      pushnil(L);
      while (next(L, -2)) {
        Walk(L, seen);
        if (Object(type(L, -1))) {
          pushvalue(L, -1);
          Walk(L, seen);
        }
      }
    } else if (t == 6) {
      for (int i = 1; getupvalue(L, -1, i) != nullptr; ++i) Walk(L, seen);
    }
    settop(L, -2);
  }

  size_t Run(LuaState* L) {
    Visited seen(1u << 22);
    objects = 0;
    pushvalue(L, registry);
    Walk(L, seen);
    return objects;
  }
};

struct Totals {
  double floor = 0, count = 0, detailed = 0, written = 0, collect = 0, first = 0, firstWritten = 0;
  size_t objects = 0;
  int rounds = 0;
} gTotals;

void Snapshots(benchmark::State& state) {
  const std::string lib = LibraryPath();
  zym::testing::LuaRuntime lua(lib);
  zym::testing::LoadedLibrary c(lib);
  if (!lua.ok() || !c.ok()) {
    state.SkipWithError(("no Lua at " + lib).c_str());
    return;
  }
  std::string error;
  if (!lua.Run("heap = {} for i = 1, " + std::to_string(kEntries) +
                   " do heap[i] = {child = {i}, fn = function() return i end} end",
               "heap.lua", nullptr, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  FloorWalker floor{c.Get<int(LuaState*, int)>("lua_type"),
                    c.Get<const void*(LuaState*, int)>("lua_topointer"),
                    c.Get<void(LuaState*, int)>("lua_settop"),
                    c.Get<void(LuaState*, int)>("lua_pushvalue"),
                    c.Get<void(LuaState*)>("lua_pushnil"),
                    c.Get<int(LuaState*, int)>("lua_next"),
                    c.Get<int(LuaState*, int)>("lua_getmetatable"),
                    c.Get<const char*(LuaState*, int, int)>("lua_getupvalue"),
                    c.Get<int(LuaState*, int)>("lua_checkstack"),
                    lua.version() == 501 ? -10000 : -1001000};
  const std::string dir = zym::testing::MakeTempDir("zym-bench-lua-snapshot");
  auto settings = [&](bool detailed) {
    LuaSettingsFromCSharp(lib.c_str(), lua.state(), 0, (dir + "/types.txt").c_str(), (dir + "/names.txt").c_str(),
                          nullptr, (dir + "/capture").c_str(), detailed, 0, 10);
  };
  auto start = [&] { StartProfilerOn(nullptr, false, 1, false, nullptr, true); };
  settings(false);
  start();
  {
    settings(true);
    const auto begin = Clock::now();
    LuaDumpObj();
    gTotals.first = Seconds(Clock::now() - begin);
    StopProfiling();
    gTotals.firstWritten = Seconds(Clock::now() - begin);
    start();
  }
  int round = 0;
  for (auto _ : state) {
    double floorTime = 0, countTime = 0, detailedTime = 0;
    const int order = round++ % 3;
    for (int step = 0; step < 3; ++step) {
      const int which = (step + order) % 3;
      if (which == 0) {
        const auto start = Clock::now();
        const size_t n = floor.Run(lua.state());
        floorTime = Seconds(Clock::now() - start);
        gTotals.objects = n;
      } else {
        settings(which == 2);  // empties the files
        const auto begin = Clock::now();
        LuaDumpObj();
        (which == 1 ? countTime : detailedTime) = Seconds(Clock::now() - begin);
        if (which == 2) {
          // Until the files are written, untimed in the ratio.
          StopProfiling();
          gTotals.written += Seconds(Clock::now() - begin);
          start();
        }
      }
    }
    const auto begin = Clock::now();
    lua.Run("collectgarbage()", "gc.lua");
    gTotals.collect += Seconds(Clock::now() - begin);
    gTotals.floor += floorTime;
    gTotals.count += countTime;
    gTotals.detailed += detailedTime;
    ++gTotals.rounds;
    state.SetIterationTime(floorTime + countTime + detailedTime);
  }
  StopProfiling();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(Snapshots)->Name("Lua snapshot, floor + count + detailed")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Totals& t = gTotals;
  if (t.rounds == 0) return 0;
  const double n = double(t.objects);
  std::printf("Lua %s: %zu objects, %d rounds\n", LibraryPath().c_str(), t.objects, t.rounds);
  std::printf("floor (plain C walker)   %8.1f ms  %6.2f M objects/s\n", 1e3 * t.floor / t.rounds,
              n * t.rounds / t.floor / 1e6);
  std::printf("count form (LuaDumpObj)  %8.1f ms  %6.2f M objects/s\n", 1e3 * t.count / t.rounds,
              n * t.rounds / t.count / 1e6);
  std::printf("detailed (LuaDumpObj)    %8.1f ms  %6.2f M objects/s  (a full collection alone: %.1f ms)\n",
              1e3 * t.detailed / t.rounds, n * t.rounds / t.detailed / 1e6, 1e3 * t.collect / t.rounds);
  std::printf("detailed, until its files are written: %.1f ms\n", 1e3 * t.written / t.rounds);
  // What a detailed snapshot holds the main thread for, against the floor
  // walk and the full collection that the detailed form makes first.
  const double floorWithCollection = (t.floor + t.collect) / t.rounds;
  std::printf("first detailed snapshot, naming every slot: %.1f ms on the caller, %.1f ms until written\n",
              1e3 * t.first, 1e3 * t.firstWritten);
  std::printf("ratio first detailed / (floor + collection)   %6.3f  (target 1.5)\n", t.first / floorWithCollection);
  std::printf("ratio later detailed / (floor + collection)   %6.3f  (target 1.5)\n",
              t.detailed / t.rounds / floorWithCollection);
  std::printf("ratio count form rate / floor rate      %6.3f  (target 0.8)\n", t.floor / t.count);
  std::printf("ratio detailed form rate / floor rate   %6.3f  (target 0.5)\n", t.floor / t.detailed);
  return 0;
}
