// The Lua call hooks on a real runtime: Lua calls and returns as nodes of
// the main thread's sample tree, with names, nesting, calls, time and heap
// growth; and as custom samples in samples mode.
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include "agent/base/boundary.h"
#include "agent/lua/lua_hooks.h"
#include "agent/lua/lua_state.h"
#include "testing/capture_files.h"
#include "tests/lua/lua_fixture.h"

namespace zym::testing {
namespace {

bool Is51() { return Target().version == 501; }

// A few microseconds of work on one line: the call-tree writer drops leaves
// that took no time and no memory.
#define W " for i = 1, 3000 do end "


class HookTest : public LuaTest {
 protected:
  // Call-tree mode: the script's setup runs unprofiled, then frame() once
  // per frame.
  std::vector<LuaFrame> Profile(const std::string& script, int frames = 1, bool jitOff = true, int warmUp = 0) {
    const std::string prelude = lua_->luajit() && jitOff ? "jit.off() " : "";
    EXPECT_TRUE(Run(prelude + script)) << script;
    for (int i = 0; i < warmUp; ++i) EXPECT_TRUE(lua_->Call("frame"));
    Settings(2);
    Start();
    for (int i = 0; i < frames; ++i) {
      std::string error;
      EXPECT_TRUE(lua_->Call("frame", nullptr, &error)) << error;
      Frame();
    }
    return Frames();
  }
};

// One frame's nodes as "path calls" lines, for readable failures.
std::string Dump(const LuaFrame& f) {
  std::string out;
  for (const LuaNode& n : f.nodes) out += n.path + " x" + std::to_string(n.count1) + "\n";
  return out;
}

TEST_F(HookTest, NestingAndCalls) {
  const auto frames = Profile(
      "function leaf()" W "end\n"
      "function mid() leaf() leaf() end\n"
      "function frame() mid() leaf() string.rep('a', 3) end\n",
      2);
  ASSERT_EQ(frames.size(), 2u);
  for (const LuaFrame& f : frames) {
    SCOPED_TRACE(Dump(f));
    const LuaNode* top = f.Find("unknown@game.lua:3");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->count1, 1u);
    ASSERT_NE(f.Find("unknown@game.lua:3/mid@game.lua:2"), nullptr);
    EXPECT_EQ(f.Find("unknown@game.lua:3/mid@game.lua:2/leaf@game.lua:1")->count1, 2u);
    EXPECT_EQ(f.Find("unknown@game.lua:3/leaf@game.lua:1")->count1, 1u);
    // The C function and the main chunk make no node.
    EXPECT_EQ(f.nodes.size(), 4u);
    // Heap growth, calls, time, and a count2 that stays 0.
    for (const LuaNode& n : f.nodes) EXPECT_EQ(n.count2, 0u);
  }
}

// Display names: the name the first call gives, cut at 49 characters,
// "unknown" for anonymous functions, and the functions never profiled.
TEST_F(HookTest, DisplayNames) {
  const std::string longName(60, 'n');
  const std::string huge(10000, 'h');
  const auto frames = Profile(
      "t = {} function t.field()" W "end\n"                                   // 1
      "obj = {} function obj:step()" W "end\n"                                // 2
      "function " + longName + "()" W "end\n"                                 // 3
      "acc = setmetatable({}, {__index = function(t, k)" W "return 1 end})\n"  // 4
      "u = {} u.__indexer = function()" W "end\n"                             // 5
      "_G['" + huge + "'] = function()" W "end\n"                             // 6
      "alias = {} alias.other = t.field\n"                                // 7
      "sink = setmetatable({}, {__newindex = function(t, k, v)" W "end})\n"  // 8
      "function frame() t.field() obj:step() " + longName + "() local _ = acc.x u.__indexer(); (function()" W "end)() _G['" +
          huge + "']() alias.other() sink.x = 1 end\n");
  ASSERT_EQ(frames.size(), 1u);
  const LuaFrame& f = frames[0];
  SCOPED_TRACE(Dump(f));
  const std::string top = "unknown@game.lua:9/";
  const LuaNode* field = f.Find(top + "field@game.lua:1");
  ASSERT_NE(field, nullptr);
  // Called again through another field, it keeps the name of its first call.
  EXPECT_EQ(field->count1, 2u);
  EXPECT_NE(f.Find(top + "step@game.lua:2"), nullptr);
  EXPECT_NE(f.Find(top + std::string(49, 'n') + "@game.lua:3"), nullptr);
  EXPECT_EQ(f.Find(top + "__indexer@game.lua:5"), nullptr);
  EXPECT_NE(f.Find(top + "unknown@game.lua:9"), nullptr);
  // The __index and __newindex metamethods are never profiled, whatever
  // the runtime calls them (5.2, 5.3 and LuaJIT "__index", 5.4 "index").
  // 5.1 gives a metamethod no name at all, which tells it from no other
  // nameless function: there it is profiled as "unknown".
  const bool nameless = Target().version == 501 && !lua_->luajit();
  for (const char* line : {"4", "8"}) {
    for (const char* name : {"index", "newindex", "__index", "__newindex"}) {
      EXPECT_EQ(f.Find(top + name + "@game.lua:" + line), nullptr) << name;
    }
    EXPECT_EQ(f.Find(top + "unknown@game.lua:" + line) != nullptr, nameless) << line;
  }
  // The 10 KB name is cut like any other.
  bool huge49 = false;
  for (const LuaNode& n : f.nodes) huge49 |= n.path == top + std::string(49, 'h') + "@game.lua:6";
  EXPECT_TRUE(huge49);
}

TEST_F(HookTest, DisplayNameRules) {
  EXPECT_EQ(lua::DisplayName("f", "game.lua", 60, 3), "f@game.lua:3");
  EXPECT_EQ(lua::DisplayName(nullptr, "game.lua", 60, 3), "unknown@game.lua:3");
  EXPECT_EQ(lua::DisplayName("", "", 60, 3), "unknown@unknown:-1");
  EXPECT_EQ(lua::DisplayName(std::string(49, 'x').c_str(), "s", 60, 1), std::string(49, 'x') + "@s:1");
  EXPECT_EQ(lua::DisplayName(std::string(50, 'x').c_str(), "s", 60, 1), std::string(49, 'x') + "@s:1");
  // A source text without its terminator is read to its capacity only.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(lua::DisplayName("f", unterminated, 4, 1), "f@abcd:1");
}

// A tail call: 5.2 to 5.4 report it, and the tail-called function takes
// its caller's place, beside it; 5.1 reports a call made from f. LuaJIT
// names and places tail calls its own way; on every runtime the chain is
// closed before the next call.
TEST_F(HookTest, TailCallsCloseTheirChain) {
  const auto frames = Profile(
      "function g()" W "end\n"
      "function f()" W "return g() end\n"
      "function after()" W "end\n"
      "function frame() f() after() end\n");
  const LuaFrame& f = frames.at(0);
  SCOPED_TRACE(Dump(f));
  const std::string top = "unknown@game.lua:4/";
  ASSERT_NE(f.Find(top + "after@game.lua:3"), nullptr);
  EXPECT_LE(f.MaxDepth(), 3);
  EXPECT_EQ(lua::MarkerStackDepth(), 0u);
  if (lua_->luajit()) return;
  ASSERT_NE(f.Find(top + "f@game.lua:2"), nullptr);
  EXPECT_EQ(f.Find(top + "f@game.lua:2")->count1, 1u);
  // Tail-called, g has no name of its own from 5.2 on.
  const LuaNode* g = f.Find(top + (Is51() ? "f@game.lua:2/g@game.lua:1" : "unknown@game.lua:1"));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->count1, 1u);
}

// An error three levels below f, caught by pcall in f: the unwound levels
// are closed, and f's next call and its callers' sit where they belong.
TEST_F(HookTest, ErrorCaughtThreeLevelsDown) {
  const auto frames = Profile(
      "function c()" W "error('boom') end\n"
      "function b() c() end\n"
      "function a() b() end\n"
      "function after()" W "end\n"
      "function f() pcall(a) after() end\n"
      "function next()" W "end\n"
      "function frame() f() next() end\n",
      3);
  ASSERT_EQ(frames.size(), 3u);
  for (const LuaFrame& f : frames) {
    SCOPED_TRACE(Dump(f));
    const std::string top = "unknown@game.lua:7/";
    EXPECT_NE(f.Find(top + "f@game.lua:5/unknown@game.lua:3/b@game.lua:2/c@game.lua:1"), nullptr);
    EXPECT_NE(f.Find(top + "f@game.lua:5/after@game.lua:4"), nullptr);
    EXPECT_NE(f.Find(top + "next@game.lua:6"), nullptr);
    EXPECT_EQ(f.nodes.size(), 7u);
  }
  EXPECT_EQ(lua::MarkerStackDepth(), 0u);
  EXPECT_EQ(lua::TokenStackDepth(), 0u);
}

// A coroutine resumed twice and yielding inside a frame: its functions are
// recorded and nothing stays open behind the frame's own calls.
TEST_F(HookTest, CoroutinesResumedAndYielded) {
  const auto frames = Profile(
      "function step1()" W "end\n"
      "function step2()" W "end\n"
      "function body() step1() coroutine.yield() step2() end\n"
      "function after()" W "end\n"
      "function frame() local co = coroutine.create(body) coroutine.resume(co) after() coroutine.resume(co) "
      "after() end\n",
      2);
  for (const LuaFrame& f : frames) {
    SCOPED_TRACE(Dump(f));
    const std::string top = "unknown@game.lua:5/";
    bool step1 = false, step2 = false;
    for (const LuaNode& n : f.nodes) {
      step1 |= n.path.find("step1@game.lua:1") != std::string::npos;
      step2 |= n.path.find("step2@game.lua:2") != std::string::npos;
      EXPECT_EQ(n.path.rfind("unknown@game.lua:5", 0), 0u) << "outside the frame's call: " << n.path;
    }
    EXPECT_TRUE(step1);
    EXPECT_TRUE(step2);
    ASSERT_NE(f.Find(top + "after@game.lua:4"), nullptr);
    EXPECT_EQ(f.Find(top + "after@game.lua:4")->count1, 2u);
  }
  EXPECT_EQ(lua::MarkerStackDepth(), 0u);
}

// 101 levels: 5.1 opens 100 nodes and tracks the 101st only; the marker
// hook has no limit.
TEST_F(HookTest, RecursionDepth) {
  const auto frames = Profile(
      "function r(n) if n > 1 then r(n - 1) else" W "end end\n"
      "function frame() r(101) end\n");
  const LuaFrame& f = frames.at(0);
  int depth = 0;
  for (const LuaNode& n : f.nodes) {
    if (n.path.find("r@game.lua:1") != std::string::npos) depth = std::max(depth, n.depth - 1);
  }
  EXPECT_EQ(depth, Is51() ? 99 : 101);
  for (const LuaNode& n : f.nodes) EXPECT_EQ(n.count1, 1u) << n.path;
}

// Recursion as deep as the runtime allows (100,000 levels, or a stack
// overflow caught by pcall): the hook's stacks end the frame empty.
TEST_F(HookTest, HundredThousandLevels) {
  const auto frames = Profile(
      "function r(n) if n > 1 then r(n - 1) end end\n"
      "function frame() pcall(r, 100000) end\n",
      2);
  ASSERT_EQ(frames.size(), 2u);
  for (const LuaFrame& f : frames) {
    if (Is51()) {
      EXPECT_LE(f.MaxDepth(), 101);
    }
    EXPECT_GT(f.nodes.size(), 50u);
  }
  EXPECT_EQ(lua::TokenStackDepth(), 0u);
  EXPECT_EQ(lua::MarkerStackDepth(), 0u);
}

// Spins for the microseconds given: a C function, so its time is its Lua
// caller's.
int Spin(LuaState* L) {
  const double micros = Target().spinRuntime->NumberArg(L, 1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(int64_t(micros));
  while (std::chrono::steady_clock::now() < end) {
  }
  return 0;
}

// Time and heap growth go to the node that was current: exclusive time, and
// kilobytes allocated inside a function (with the collector stopped, so
// that the heap only grows).
TEST_F(HookTest, TimeAndHeapGrowthToTheRightNode) {
  Target().spinRuntime = lua_.get();
  lua_->Register("spin", Spin);
  const auto frames = Profile(
      "collectgarbage('stop')\n"
      "function inner() spin(20000) end\n"
      "function outer() spin(2000) inner() end\n"
      "function grow() keep = {} for i = 1, 4000 do keep[i] = {} end end\n"
      "function frame() outer() grow() end\n",
      3);
  const std::string top = "unknown@game.lua:5/";
  // Times are wall-clock: a thread descheduled in outer's own part makes
  // that frame's outer look long, so the attribution is judged on the
  // least disturbed of three frames. Inner's time charged to outer would
  // show in every one.
  uint32_t quietestOuter = UINT32_MAX, itsInner = 0;
  for (const LuaFrame& f : frames) {
    const LuaNode* o = f.Find(top + "outer@game.lua:3");
    const LuaNode* i = f.Find(top + "outer@game.lua:3/inner@game.lua:2");
    if (o && i && o->value2 < quietestOuter) quietestOuter = o->value2, itsInner = i->value2;
  }
  const LuaFrame& f = frames.at(0);
  SCOPED_TRACE(Dump(f));
  const LuaNode* outer = f.Find(top + "outer@game.lua:3");
  const LuaNode* inner = f.Find(top + "outer@game.lua:3/inner@game.lua:2");
  const LuaNode* grow = f.Find(top + "grow@game.lua:4");
  ASSERT_TRUE(outer && inner && grow);
  // value2 is exclusive time in microseconds: outer's excludes inner's.
  EXPECT_GE(outer->value2, 1900u);
  EXPECT_GE(inner->value2, 19900u);
  EXPECT_LT(quietestOuter, itsInner);
  // value1 is heap growth in kilobytes: 4000 tables are well over 100 KB.
  EXPECT_GT(grow->value1, 100u);
  EXPECT_LT(outer->value1 + inner->value1, 50u);
}

// Samples mode: Lua functions become custom samples (kind 3) with the
// display name, listed in the custom-sample id list.
TEST_F(HookTest, SamplesMode) {
  // The sample writer drops leaves under 100 us.
  ASSERT_TRUE(Run("function leaf() for i = 1, 400000 do end end function frame() leaf() leaf() end"));
  Settings(1);
  Start();
  IdMapFile(Path("nodes.txt").c_str(), Path("samples.txt").c_str());
  ASSERT_TRUE(lua_->Call("frame"));
  Frame();
  const auto frames = Frames();
  const LuaFrame& f = frames.at(0);
  SCOPED_TRACE(Dump(f));
  ASSERT_NE(f.Find("unknown@game.lua:1/leaf@game.lua:1"), nullptr);
  EXPECT_EQ(f.Find("unknown@game.lua:1/leaf@game.lua:1")->count1, 2u);
  EXPECT_EQ(CrlfLines(Read("samples.txt")).size(), 2u);
}

int MarkFromLua(LuaState*) {
  AddLuaMarker();
  return 0;
}

// AddLuaMarker logs the running Lua function's name as a custom marker;
// with no function running, or Lua mode 0, it logs nothing.
TEST_F(HookTest, AddLuaMarker) {
  lua_->Register("mark", MarkFromLua);
  ASSERT_TRUE(Run("function inside() mark()" W "end function frame() inside() end"));
  std::string markerId;
  for (int mode : {2, 0}) {
    Settings(mode);
    Start();
    LogLogFile(Path("values.txt").c_str());
    LogIdMapFile(Path("values_map.txt").c_str());
    AddLuaMarker();  // nothing runs
    ASSERT_TRUE(lua_->Call("frame"));
    Frame();
    StopProfiling();
    const std::string map = Read("values_map.txt");
    EXPECT_EQ(map.find("[Root]"), std::string::npos);
    // The second session's map names the marker the first one met; only
    // its records tell whether this session logged it.
    const auto ids = testing::IdsByName(testing::ReadIdMap(map));
    const auto id = ids.find("inside@game.lua:1");
    ASSERT_NE(id, ids.end()) << map;
    if (mode == 2) markerId = std::to_string(id->second);
    EXPECT_EQ(id->second, std::stoul(markerId));
    EXPECT_EQ(Read("values.txt").find("2," + markerId + ",") != std::string::npos, mode == 2) << Read("values.txt");
  }
}

// A second state handed over: its calls are recorded, and the first keeps
// its hook.
TEST_F(HookTest, ChangeLuaMainState) {
  LuaState* second = lua_->NewState();
  ASSERT_NE(second, nullptr);
  const std::string prelude = lua_->luajit() ? "jit.off() " : "";
  ASSERT_TRUE(lua_->Run(prelude + "function other()" W "end function frame2() other() end", "second.lua", second));
  ASSERT_TRUE(Run("function first()" W "end function frame() first() end"));
  Settings(2);
  Start();
  ChangeLuaMainState(second);
  EXPECT_EQ(lua::Module().mainState, second);
  ASSERT_TRUE(lua_->Call("frame2", second));
  ASSERT_TRUE(lua_->Call("frame"));
  Frame();
  const auto frames = Frames();
  const LuaFrame& f = frames.at(0);
  SCOPED_TRACE(Dump(f));
  EXPECT_NE(f.Find("unknown@second.lua:1/other@second.lua:1"), nullptr);
  EXPECT_NE(f.Find("unknown@game.lua:1/first@game.lua:1"), nullptr);
}

// Events of a state run on another thread are dropped.
TEST_F(HookTest, OtherThreadsAreIgnored) {
  LuaState* worker = lua_->NewState();
  ASSERT_TRUE(lua_->Run("function work() end function loop() for i = 1, 1000 do work() end end", "worker.lua", worker));
  Settings(2);
  Start();
  ChangeLuaMainState(worker);       // gives the worker's state the hook
  ChangeLuaMainState(lua_->state());
  std::thread([&] { lua_->Call("loop", worker); }).join();
  Frame();
  for (const LuaFrame& f : Frames()) EXPECT_EQ(f.nodes.size(), 0u) << Dump(f);
}

// The compiler on (LuaJIT), the loop compiled before profiling starts:
// compiled code fires no hooks and drops returns; what is recorded stays
// bounded and nested no deeper than the script. Elsewhere every call
// counts.
TEST_F(HookTest, HotLoopStaysBounded) {
  const int calls = 100000;
  const auto frames = Profile(
      "function small(x) return x + 1 end\n"
      "function frame() local s = 0 for i = 1, " + std::to_string(calls) + " do s = small(s) end end\n",
      3, false, 3);
  ASSERT_EQ(frames.size(), 3u);
  for (const LuaFrame& f : frames) {
    SCOPED_TRACE(Dump(f));
    EXPECT_LE(f.MaxDepth(), 2);
    const LuaNode* small = f.Find("unknown@game.lua:2/small@game.lua:1");
    if (!lua_->luajit()) {
      ASSERT_NE(small, nullptr);
      EXPECT_EQ(small->count1, uint32_t(calls));
      // Calls far shorter than a microsecond still add up to time.
      EXPECT_GT(small->value2, 0u);
    } else {
      const uint32_t recorded = small != nullptr ? small->count1 : 0;
      EXPECT_LE(recorded, uint32_t(calls));
      std::printf("LuaJIT, compiler on, loop compiled: %u of %d calls recorded\n", recorded, calls);
    }
  }
  EXPECT_EQ(lua::TokenStackDepth(), 0u);
}

}  // namespace
}  // namespace zym::testing

namespace zym::testing {
namespace {

// An allocator that hands the block of one chosen object, once freed, to
// the next allocation of its size: a new object at a collected one's
// address, made to order.
struct ReuseAllocator {
  const void* target = nullptr;
  void* held = nullptr;
  size_t heldSize = 0;
};

void* ReuseAlloc(void* ud, void* ptr, size_t oldSize, size_t newSize) {
  auto* r = static_cast<ReuseAllocator*>(ud);
  if (newSize == 0) {
    if (ptr != nullptr && ptr == r->target) {
      r->held = ptr;
      r->heldSize = oldSize;
      r->target = nullptr;
    } else {
      std::free(ptr);
    }
    return nullptr;
  }
  if (ptr == nullptr && r->held != nullptr && newSize == r->heldSize) {
    void* block = r->held;
    r->held = nullptr;
    return block;
  }
  return std::realloc(ptr, newSize);
}

ReuseAllocator gReuse;
LuaRuntime* gReuseRuntime = nullptr;

// reuse(f): f's block goes to the next object of its size once f is freed.
int MarkForReuse(LuaState* L) {
  gReuse.target = reinterpret_cast<const void* (*)(LuaState*, int)>(gReuseRuntime->Symbol("lua_topointer"))(L, 1);
  return 0;
}

// A function made at the address of a collected one is named after its
// own definition, not the dead one's.
TEST_F(HookTest, ReusedAddressGetsItsOwnName) {
  if (lua_->luajit()) GTEST_SKIP() << "LuaJIT takes no allocator on 64-bit targets";
  gReuseRuntime = lua_.get();
  LuaState* L = lua_->NewState(ReuseAlloc, &gReuse);
  ASSERT_NE(L, nullptr);
  lua_->Register("reuse", MarkForReuse, L);
  ASSERT_TRUE(lua_->Run(
      "function make_a() return function()" W "end end\n"
      "function make_b() return function()" W "end end\n"
      "t = {} t.first = make_a() reuse(t.first) addr = tostring(t.first) calls = 0\n"
      "function frame()\n"
      "  calls = calls + 1\n"
      // Called inside a coroutine, so that no stack slot of a running
      // function keeps it alive.
      "  if calls == 1 then coroutine.wrap(function() t.first() end)() t.first = nil return end\n"
      "  collectgarbage() collectgarbage()\n"
      "  t.second = make_b() reused = tostring(t.second) == addr t.second()\n"
      "end\n",
      "game.lua", L));
  Settings(2);
  ChangeLuaMainState(L);
  Start();
  for (int i = 0; i < 2; ++i) {
    std::string error;
    ASSERT_TRUE(lua_->Call("frame", L, &error)) << error;
    Frame();
  }
  ASSERT_TRUE(lua_->Run("assert(reused)", "check.lua", L)) << "the allocator did not hand the block out again";
  const auto frames = Frames();
  ASSERT_EQ(frames.size(), 2u);
  SCOPED_TRACE(Dump(frames[1]));
  bool first = false;
  for (const LuaNode& n : frames[0].nodes) first |= n.path.find("first@game.lua:1") != std::string::npos;
  EXPECT_TRUE(first) << Dump(frames[0]);
  EXPECT_NE(frames[1].Find("unknown@game.lua:4/second@game.lua:2"), nullptr);
  EXPECT_EQ(frames[1].Find("unknown@game.lua:4/first@game.lua:1"), nullptr);
}

}  // namespace
}  // namespace zym::testing

namespace zym::testing {
namespace {

int HookNow(LuaState* L) {
  ChangeLuaMainState(L);
  return 0;
}

// The hook installed while functions run: their returns come without a
// call and are dropped; what is called afterwards is recorded.
TEST_F(HookTest, HookInstalledInsideRunningFunctions) {
  LuaState* other = lua_->NewState();
  lua_->Register("hook_now", HookNow);
  ASSERT_TRUE(Run(std::string(lua_->luajit() ? "jit.off() " : "") +
                  "function inner()" W "end\n"
                  "function outer() hook_now() inner() end\n"
                  "function later()" W "end\n"));
  LuaSettingsFromCSharp(Target().library.c_str(), other, 2, nullptr, nullptr, Path("nodes.txt").c_str(),
                        Base().c_str(), 0, 0, 10);
  Start();
  ASSERT_TRUE(lua_->Call("outer"));
  ASSERT_TRUE(lua_->Call("later"));
  Frame();
  const auto frames = Frames();
  const LuaFrame& f = frames.at(0);
  SCOPED_TRACE(Dump(f));
  EXPECT_NE(f.Find("inner@game.lua:1"), nullptr);
  EXPECT_NE(f.Find("unknown@game.lua:3"), nullptr);
  EXPECT_EQ(f.MaxDepth(), 1);
  EXPECT_EQ(lua::MarkerStackDepth(), 0u);
  EXPECT_EQ(lua::TokenStackDepth(), 0u);
}

}  // namespace
}  // namespace zym::testing

namespace zym::testing {
namespace {

using Hook = void (*)(LuaState*, void*);
Hook GetHook(LuaRuntime& lua, LuaState* L) {
  return reinterpret_cast<Hook (*)(LuaState*)>(lua.Symbol("lua_gethook"))(L);
}

// A frame's entry function that calls no profiled function, as a game's
// per-frame function that calls only engine functions: the same call from
// the same place in every frame, and every frame has its node.
TEST_F(HookTest, EntryFunctionWithoutProfiledCallsInEveryFrame) {
  const auto frames = Profile("function frame() for _ = 1, 20000 do end end\n", 4);
  ASSERT_EQ(frames.size(), 4u);
  for (const LuaFrame& f : frames) {
    SCOPED_TRACE("frame " + std::to_string(f.frame) + "\n" + Dump(f));
    const LuaNode* top = f.Find("unknown@game.lua:1");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->count1, 1u);
    EXPECT_GT(top->value2, 0u);
  }
}

// Mutual tail calls 20,000 deep on a constant Lua stack. From 5.2 on a tail
// call replaces its caller: it is its caller's sibling, so the tree stays
// as deep as the Lua stack and every call is counted. The stack-matching
// hook (5.1, LuaJIT) nests the chain up to its cap of open functions;
// deeper calls are tracked, not recorded, and their time goes to the
// deepest node.
TEST_F(HookTest, TailCallChainsStayShallow) {
  const int calls = 20000;
  const auto frames = Profile(
      "function a(n) if n > 0 then return b(n - 1) end end\n"
      "function b(n) if n > 0 then return a(n - 1) end end\n"
      "function frame() a(" + std::to_string(calls) + ") a(1) end\n",
      2);
  ASSERT_EQ(frames.size(), 2u);
  for (const LuaFrame& f : frames) {
    SCOPED_TRACE("frame " + std::to_string(f.frame));
    EXPECT_LE(f.MaxDepth(), Is51() ? 101 : 2);
    if (Is51()) continue;
    uint64_t recorded = 0;
    for (const LuaNode& n : f.nodes) recorded += n.depth == 2 ? n.count1 : 0;
    EXPECT_EQ(recorded, uint64_t(calls + 1 + 2));
    // A function keeps the name of its first call, tail calls included.
    const LuaNode* a = f.Find("unknown@game.lua:3/a@game.lua:1");
    const LuaNode* b = f.Find("unknown@game.lua:3/unknown@game.lua:2");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->count1, uint32_t(calls / 2 + 2));
    EXPECT_EQ(b->count1, uint32_t(calls / 2 + 1));
  }
  EXPECT_EQ(lua::MarkerStackDepth(), 0u);
  EXPECT_EQ(lua::TokenStackDepth(), 0u);
}

// A main state handed over after the end of a run is remembered, not
// hooked: the game runs at full speed, and a frame whose error reaches the
// host's protected call leaves nothing behind. The next start hooks it.
TEST_F(HookTest, NewMainStateAfterStopIsHookedOnlyAtTheNextStart) {
  ASSERT_TRUE(Run("function f() end function frame() for i = 1, 100 do f() end error('out') end"));
  LuaState* L = lua_->state();
  Settings(2);
  Start();
  EXPECT_NE(GetHook(*lua_, L), nullptr);
  StopProfiling();
  EXPECT_EQ(GetHook(*lua_, L), nullptr);
  ChangeLuaMainState(L);
  EXPECT_EQ(lua::Module().mainState, L);
  EXPECT_EQ(GetHook(*lua_, L), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(lua_->Call("frame"));
  EXPECT_EQ(lua::MarkerStackDepth(), 0u);
  EXPECT_EQ(lua::TokenStackDepth(), 0u);
  Start();
  EXPECT_NE(GetHook(*lua_, L), nullptr);
}

// The game's own debug.sethook replaces the agent's hook: the frame end
// sees it, counts it once and says so once; the next start hooks again.
TEST_F(HookTest, GameHookReplacingOursIsCountedAndUndoneAtTheNextStart) {
  ASSERT_TRUE(Run("function f()" W "end function frame() f() end\n"
                  "function take() debug.sethook(function() end, 'c') end\n"
                  "function give() debug.sethook() end\n"));
  LuaState* L = lua_->state();
  Settings(2);
  Start();
  const Hook ours = GetHook(*lua_, L);
  const uint64_t before = DropCount(DropCause::kLuaHookReplaced);
  ASSERT_TRUE(lua_->Call("frame"));
  Frame();
  ASSERT_TRUE(lua_->Call("take"));
  ASSERT_TRUE(lua_->Call("frame"));
  ::testing::internal::CaptureStderr();
  Frame();
  ASSERT_TRUE(lua_->Call("give"));
  ASSERT_TRUE(lua_->Call("frame"));
  Frame();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(DropCount(DropCause::kLuaHookReplaced), before + 1);
  EXPECT_NE(said.find("Lua hook"), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  for (const LuaFrame& fr : Frames()) {
    EXPECT_EQ(fr.Find("unknown@game.lua:1/f@game.lua:1") != nullptr, fr.frame == 0) << fr.frame << "\n" << Dump(fr);
  }
  Settings(2);
  Start();
  EXPECT_EQ(GetHook(*lua_, L), ours);
  ASSERT_TRUE(lua_->Call("frame"));
  Frame();
  const auto frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames[0].Find("unknown@game.lua:1/f@game.lua:1"), nullptr) << Dump(frames[0]);
}

}  // namespace
}  // namespace zym::testing

namespace zym::testing {
namespace {

using Alloc = void* (*)(void*, void*, size_t, size_t);
Alloc GetAlloc(LuaRuntime& lua, LuaState* L, void** ud) {
  return reinterpret_cast<Alloc (*)(LuaState*, void**)>(lua.Symbol("lua_getallocf"))(L, ud);
}

// The allocator watch forwards to the game's allocator during a run and
// gives it back at the end; a second run watches it again.
TEST_F(HookTest, AllocatorWatchOnlyDuringARun) {
  LuaState* L = lua_->state();
  void* ud = nullptr;
  const Alloc own = GetAlloc(*lua_, L, &ud);
  ASSERT_TRUE(Run("function f()" W "end function frame() local t = {} for i = 1, 1000 do t[i] = {} end f() end"));
  for (int run = 0; run < 2; ++run) {
    Settings(2);
    Start();
    void* during = nullptr;
    EXPECT_NE(GetAlloc(*lua_, L, &during), own);
    ASSERT_TRUE(lua_->Call("frame"));
    Frame();
    const auto frames = Frames();  // stops the run
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].Find("unknown@game.lua:1/f@game.lua:1"), nullptr) << Dump(frames[0]);
    void* after = nullptr;
    EXPECT_EQ(GetAlloc(*lua_, L, &after), own);
    EXPECT_EQ(after, ud);
  }
}

}  // namespace
}  // namespace zym::testing
