// The Lua memory snapshot on a real runtime: the count and the detailed
// form, reference names by key kind, weak tables, coroutines, upvalues and
// environments, destroyed engine objects grouped by metatable, the stack
// cut-off, cycles and long chains, stack balance, and automatic snapshots.
#include <algorithm>
#include <cstdio>
#include <string>

#include "agent/base/boundary.h"
#include "agent/lua/lua_state.h"
#include "testing/capture_files.h"
#include "tests/lua/lua_snapshot_fixture.h"

namespace zym::testing {
namespace {

constexpr uint32_t kTable = 101, kFunction = 102, kThread = 104, kUserdata = 105;

bool Is51() { return Target().version == 501; }

std::string Hex(const void* p) {
  char text[64];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

uint32_t Low32(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

#define RUN(script)                        \
  do {                                     \
    std::string error_;                    \
    ASSERT_TRUE(Run(script, &error_)) << error_; \
  } while (0)

TEST_F(SnapshotTest, NothingWithoutTheNameMap) {
  for (const bool detailed : {false, true}) {
    SCOPED_TRACE(detailed ? "detailed" : "count");
    Configure(detailed, false);
    LuaDumpObj();
    EXPECT_EQ(Read("capture.lo"), "");
    EXPECT_EQ(Read("capture.lr"), "");
  }
}

TEST_F(SnapshotTest, NothingBeforeTheLibraryIsBound) {
  // The settings alone do not bind it; StartProfilerOn does.
  for (const bool detailed : {false, true}) {
    LuaSettingsFromCSharp(Target().library.c_str(), lua_->state(), 0, Path("types.txt").c_str(),
                          Path("names.txt").c_str(), nullptr, Base().c_str(), detailed, 0, 10);
    LuaDumpObj();
    EXPECT_EQ(Read("capture.lo"), "");
  }
}

TEST_F(SnapshotTest, CountFormCountsEveryReach) {
  Configure(false);
  RUN("holder = {}");
  LuaDumpObj();
  // One table, reached from three slots: three more.
  RUN("local t = {} holder.x = t holder.y = t holder.z = t");
  LuaDumpObj();
  const std::string lo = Read("capture.lo");
  const auto blocks = ReadFrameBlocks(lo);
  ASSERT_EQ(blocks.size(), 2u);
  for (const FrameBlock& b : blocks) {
    ASSERT_EQ(b.lines.size(), 4u);
    const char* kinds[] = {"1,101,0,", "1,102,0,", "1,104,0,", "1,105,0,"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.lines[i].rfind(kinds[i], 0), 0u) << b.lines[i];
  }
  const auto snaps = Snapshots();
  EXPECT_EQ(snaps[1].counts.at(kTable), snaps[0].counts.at(kTable) + 3);
  EXPECT_EQ(snaps[1].counts.at(kFunction), snaps[0].counts.at(kFunction));
  EXPECT_EQ(snaps[1].counts.at(kThread), snaps[0].counts.at(kThread));
  EXPECT_GT(snaps[0].counts.at(kFunction), 20u) << "the standard library's functions";
  // The count form names nothing and opens no detailed file.
  EXPECT_EQ(Read("names.txt"), "");
  EXPECT_FALSE(FileExists(Base() + ".lr"));
}

TEST_F(SnapshotTest, DetailedListsEachObjectOnceWithItsReferences) {
  SKIP_WHERE_IDS_REPEAT();
  Configure(true);
  RUN("local t = {} note('t', t) holder = {x = t, y = t} note('holder', holder) other = {t} note('other', other)\n"
      "local m = {} note('m', m) dup = setmetatable({['[metatable]'] = m}, m) note('dup', dup)");
  LuaDumpObj();
  const auto snaps = Snapshots();
  ASSERT_EQ(snaps.size(), 1u);
  const Snapshot& s = snaps[0];
  std::set<uint32_t> seen;
  for (const auto& [kind, ids] : s.kinds) {
    for (uint32_t id : ids) EXPECT_TRUE(seen.insert(id).second) << "listed twice: " << id;
  }
  EXPECT_TRUE(s.Listed(kTable, Id("t")));
  EXPECT_EQ(NamesOf(s, Id("t"), Id("holder")), (std::set<std::string>{"x", "y"}));
  EXPECT_EQ(NamesOf(s, Id("t"), Id("other")), (std::set<std::string>{"[1]"}));
  // The same holder under the same name, met twice, is one reference.
  EXPECT_EQ(NamesOf(s, Id("m"), Id("dup")), (std::set<std::string>{"[metatable]"}));
  EXPECT_EQ(s.relations.size(), s.relationLines.size()) << "a relation written twice";
  EXPECT_TRUE(std::is_sorted(s.relationLines.begin(), s.relationLines.end()));
  // Every listed object but the registry is held by something.
  std::set<uint32_t> held;
  for (const auto& r : s.relations) held.insert(std::get<0>(r));
  for (uint32_t id : seen) EXPECT_TRUE(held.count(id)) << id;
  // The kinds come in ascending order, the four of them even when empty.
  const auto blocks = ReadFrameBlocks(Read("capture.lo"));
  std::vector<std::string> groups;
  for (const std::string& line : blocks[0].lines) {
    if (line.rfind("1,", 0) == 0) groups.push_back(line);
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"1,101,0,0", "1,102,0,0", "1,104,0,0", "1,105,0,0"}));
}

TEST_F(SnapshotTest, ReferenceNamesByKeyKind) {
  SKIP_WHERE_IDS_REPEAT();
  Configure(true);
  const std::string long600(600, 'a');
  const std::string at510(510, 'b');
  RUN("keys = {} note('keys', keys)\n"
      "local function put(k, name) local v = {} keys[k] = v note(name, v) end\n"
      "put('a', 'string') put(1, 'one') put(true, 'true') put(false, 'false') put(1e6, 'million')\n"
      "put(1.5, 'half') put(-3, 'negative') put('', 'empty') put('" + long600 + "', 'long')\n"
      "put('x\\r\\ny', 'newline') put('ab\\0cd', 'zero') put('" + at510 + "\\195\\169', 'straddle')\n"
      "local tk, fk = {}, function() end note('tk', tk) note('fk', fk) put(tk, 'tableKey') put(fk, 'functionKey')\n"
      // Texts an integer key prints, as a string key, a coroutine's stack
      // slot and a cut string: each text keeps one id.
      "put(7, 'seven') put('[7]', 'bracketSeven') put('[07]', 'paddedSeven') put('[1]\\0x', 'cutOne')\n"
      "co = coroutine.create(function(a) coroutine.yield() end) coroutine.resume(co, {})\n"
      "local " + long600 + " = {} note('upvalue', " + long600 + ") function holdsLong() return " + long600 + " end\n"
      "note('holdsLong', holdsLong)");
  LuaDumpObj();
  const auto snaps = Snapshots();
  ASSERT_EQ(snaps.size(), 1u);
  const Snapshot& s = snaps[0];
  const uint32_t keys = Id("keys");
  const struct {
    const char* noted;
    std::string name;
  } kCases[] = {
      {"string", "a"},
      {"one", "[1]"},
      {"true", "[true]"},
      {"false", "[false]"},
      {"million", "[1e+06]"},
      {"half", "[1.5]"},
      {"negative", "[-3]"},
      {"empty", "[\"\"]"},
      {"long", std::string(511, 'a')},
      {"newline", "x  y"},
      {"zero", "ab"},
      {"straddle", at510},
      {"tableKey", "[table:" + Hex(Pointer("tk")) + "]"},
      {"functionKey", "[function:" + Hex(Pointer("fk")) + "]"},
      {"seven", "[7]"},
      {"bracketSeven", "[7]"},
      {"paddedSeven", "[07]"},
      {"cutOne", "[1]"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(NamesOf(s, Id(c.noted), keys), (std::set<std::string>{c.name})) << c.noted;
  }
  // Object keys are referenced as keys.
  EXPECT_EQ(NamesOf(s, Id("tk"), keys), (std::set<std::string>{"[key]"}));
  EXPECT_EQ(NamesOf(s, Id("fk"), keys), (std::set<std::string>{"[key]"}));
  EXPECT_EQ(NamesOf(s, Id("upvalue"), Id("holdsLong")), (std::set<std::string>{std::string(511, 'a')}));
  // Every name is one line of the map, whatever the key held, and every
  // text has one id.
  std::set<std::string> texts;
  for (const auto& [id, name] : Names()) {
    EXPECT_LT(name.size(), 512u);
    EXPECT_EQ(name.find_first_of("\r\n"), std::string::npos);
    EXPECT_TRUE(texts.insert(name).second) << "named twice: " << name;
  }
  EXPECT_TRUE(texts.count("[1]")) << "the coroutine's slot";
}

TEST_F(SnapshotTest, WeakTablesSkipTheirWeakPart) {
  SKIP_WHERE_IDS_REPEAT();
  Configure(true);
  const struct {
    const char* mode;
    bool keysHeld, valuesHeld;
  } kCases[] = {{"k", false, true}, {"v", true, false}, {"kv", false, false}, {"", true, true}, {"x", true, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    RUN(std::string("local k, v = {}, {} keep = {k, v} note('k', k) note('v', v)\n"
                    "local mt = {__mode = '") + c.mode + "'} note('mt', mt)\n"
                    "w = setmetatable({}, mt) w[k] = v note('w', w)");
    LuaDumpObj();
    const Snapshot s = Snapshots().back();
    EXPECT_EQ(!NamesOf(s, Id("k"), Id("w")).empty(), c.keysHeld);
    EXPECT_EQ(!NamesOf(s, Id("v"), Id("w")).empty(), c.valuesHeld);
    EXPECT_EQ(NamesOf(s, Id("mt"), Id("w")), (std::set<std::string>{"[metatable]"}));
    size_t heldByW = 0;
    for (const auto& r : s.relations) heldByW += std::get<1>(r) == Id("w");
    EXPECT_EQ(heldByW, 1u + c.keysHeld + c.valuesHeld);
  }
}

TEST_F(SnapshotTest, FirstNameIsTheRegistryAndIdsStayAcrossSnapshots) {
  // Holder 0 is the root: an object whose id is 0 too reads as held by it.
  SKIP_WHERE_IDS_REPEAT();
  Configure(true);
  RUN("t = {1, 2, {}} note('t', t) f = function() return t end");
  LuaDumpObj();
  LuaDumpObj();
  const std::string names = Read("names.txt");
  EXPECT_EQ(names.rfind("2001,[registry]\r\n", 0), 0u) << names.substr(0, 40);
  EXPECT_EQ(names.find("[registry]", 10), std::string::npos) << "named twice";
  uint32_t expected = 2001;
  for (const auto& [id, name] : Names()) EXPECT_EQ(id, expected++) << name;
  const auto snaps = Snapshots();
  ASSERT_EQ(snaps.size(), 2u);
  const uint32_t registry = snaps[0].kinds.at(kTable).front();
  EXPECT_TRUE(snaps[0].relations.count({registry, 0, 2001}));
  for (const auto& r : snaps[0].relations) EXPECT_TRUE(std::get<1>(r) != 0 || std::get<0>(r) == registry);
  // Nothing changed in between: the same objects in the same order, held
  // the same way.
  EXPECT_EQ(snaps[0].kinds, snaps[1].kinds);
  EXPECT_EQ(snaps[0].relations, snaps[1].relations);
  EXPECT_TRUE(snaps[1].Listed(kTable, Id("t")));
}

// The detailed form's files are written behind the caller's back; new
// settings right after a snapshot close them only once they are whole.
TEST_F(SnapshotTest, DetailedFilesAreWholeBeforeTheSettingsReplaceThem) {
  Configure(true);
  RUN("heap = {} for i = 1, 100000 do heap[i] = {i} end");
  LuaDumpObj();
  LuaSettingsFromCSharp(Target().library.c_str(), nullptr, 0, nullptr, nullptr, nullptr, Path("again").c_str(), true,
                        false, 10);
  // The heap is as it was: the same blocks again, under the same names.
  LuaDumpObj();
  StopProfiling();
  for (const char* ext : {".lo", ".lr", ".ln"}) {
    const std::string first = Read(std::string("capture") + ext);
    EXPECT_GT(first.size(), ext[2] == 'n' ? 0u : 1000000u) << ext;
    EXPECT_TRUE(first == Read(std::string("again") + ext)) << ext;
  }
}

TEST_F(SnapshotTest, CoroutineStacksAreWalkedWithTheCoroutineAsHolder) {
  SKIP_WHERE_IDS_REPEAT();
  Configure(true);
  // A coroutine not yet resumed holds its function in slot 1; one that C
  // code filled holds what it put there.
  RUN("local body = function() end note('body', body) fresh = coroutine.create(body) note('fresh', fresh)\n"
      "local a, b = {}, {} note('a', a) note('b', b) filled = stack_thread(a, 1, b, a) note('filled', filled)");
  LuaState* filled = const_cast<LuaState*>(static_cast<const LuaState*>(Pointer("filled")));
  ASSERT_EQ(Top(filled), 4);
  LuaDumpObj();
  EXPECT_EQ(Top(filled), 4);
  const Snapshot s = Snapshots().back();
  EXPECT_TRUE(s.Listed(kThread, Id("fresh")));
  EXPECT_TRUE(s.Listed(kThread, Id("filled")));
  EXPECT_EQ(NamesOf(s, Id("body"), Id("fresh")), (std::set<std::string>{"[1]"}));
  EXPECT_EQ(NamesOf(s, Id("a"), Id("filled")), (std::set<std::string>{"[1]", "[4]"}));
  EXPECT_EQ(NamesOf(s, Id("b"), Id("filled")), (std::set<std::string>{"[3]"}));
  // The state being walked is recorded, but its stack is not walked.
  const uint32_t main = Low32(lua_->state());
  if (!Is51()) {
    EXPECT_TRUE(s.Listed(kThread, main));
  }
  for (const auto& r : s.relations) EXPECT_NE(std::get<1>(r), main);
}

TEST_F(SnapshotTest, UpvaluesAndEnvironments) {
  SKIP_WHERE_IDS_REPEAT();
  Configure(true);
  RUN("local shared = {} note('shared', shared) note('G', _G)\n"
      "function f1() return shared end function f2() return shared, print end note('f1', f1) note('f2', f2)");
  LuaDumpObj();
  const Snapshot s = Snapshots().back();
  // One table behind two closures' upvalues: a reference from each.
  EXPECT_EQ(NamesOf(s, Id("shared"), Id("f1")), (std::set<std::string>{"shared"}));
  EXPECT_EQ(NamesOf(s, Id("shared"), Id("f2")), (std::set<std::string>{"shared"}));
  if (Is51()) {
    EXPECT_EQ(NamesOf(s, Id("G"), Id("f1")), (std::set<std::string>{"[environment]"}));
  } else {
    EXPECT_EQ(NamesOf(s, Id("G"), Id("f2")), (std::set<std::string>{"_ENV"}));
    // A C closure's upvalues have no names.
    RUN("note('searcher', package.searchers[2]) note('package', package)");
    LuaDumpObj();
    EXPECT_EQ(NamesOf(Snapshots().back(), Id("package"), Id("searcher")), (std::set<std::string>{"[upvalue]"}));
  }
}

// How often each of the ids a test gave its userdata was judged (the
// standard library has userdata of its own).
std::map<int32_t, int> JudgedIds(const std::vector<std::pair<void*, int32_t>>& judged, const std::set<int32_t>& ours) {
  std::map<int32_t, int> out;
  for (const auto& [L, id] : judged) {
    if (ours.count(id)) ++out[id];
  }
  return out;
}

TEST_F(SnapshotTest, DestroyedUserdataGroupedByMetatable) {
  SKIP_WHERE_IDS_REPEAT();
  // With the call hook installed: the judge's protected calls pass it.
  Configure(true, true, 2);
  AddJudgeDestroyedCallback(Judge);
  destroyedIds_ = {2, 4, 6, 7, 8, 103, 50, 51, 52};
  RUN("local A, B, uv = {}, {}, {} note('A', A) note('B', B) note('uv', uv)\n"
      "uds = {}\n"
      "for i = 1, 10 do uds[i] = make_ud(8, i, A) note('ud' .. i, uds[i]) end\n"
      "for i = 101, 103 do uds[#uds + 1] = make_ud(4, i, B, uv) note('ud' .. i, uds[#uds]) end\n"
      // Never judged: blocks too short for an id, and no metatable.
      "uds[#uds + 1] = make_ud(2, 50, A) uds[#uds + 1] = make_ud(0, 51, A) uds[#uds + 1] = make_ud(8, 52)\n"
      "for i = 14, 16 do note('ud' .. i, uds[i]) end");
  LuaDumpObj();
  const Snapshot s = Snapshots().back();
  std::map<int32_t, int> once;
  for (int32_t id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 101, 102, 103}) once[id] = 1;
  EXPECT_EQ(JudgedIds(judged_, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 101, 102, 103, 50, 51, 52}), once);
  std::map<uint32_t, std::vector<uint32_t>> expected;
  expected[Id("A")] = {Id("ud2"), Id("ud4"), Id("ud6"), Id("ud7"), Id("ud8")};
  expected[Id("B")] = {Id("ud103")};
  auto destroyed = s.destroyed;
  for (auto it = destroyed.begin(); it != destroyed.end();) {
    it = expected.count(it->first) ? std::next(it) : destroyed.erase(it);
  }
  EXPECT_EQ(destroyed, expected);
  EXPECT_TRUE(std::is_sorted(s.destroyedGroups.begin(), s.destroyedGroups.end()));
  for (const char* ud : {"ud1", "ud10", "ud101", "ud14", "ud15", "ud16"}) EXPECT_TRUE(s.Listed(kUserdata, Id(ud))) << ud;
  EXPECT_EQ(NamesOf(s, Id("A"), Id("ud1")), (std::set<std::string>{"[metatable]"}));
  EXPECT_EQ(NamesOf(s, Id("uv"), Id("ud101")), (std::set<std::string>{"[uservalue]"}));
  for (const auto& [L, id] : judged_) EXPECT_EQ(L, lua_->state());
}

TEST_F(SnapshotTest, JudgeThatRaisesOrIsMissingLeavesTheSnapshotWhole) {
  Configure(true);
  RUN("local A = {} uds = {} for i = 1, 6 do uds[i] = make_ud(4, 1000 + i, A) note('ud' .. i, uds[i]) end\n"
      // One found on another thread's stack only.
      "co = stack_thread(make_ud(4, 1009, A))");
  LuaDumpObj();  // no judge: nothing destroyed, nothing called
  AddJudgeDestroyedCallback(RaisingJudge);
  destroyedIds_ = {1001, 1003, 1005, 1002, 1004, 1006};
  PushNumbers(lua_->state(), 3);
  const int top = Top(lua_->state());
  LuaDumpObj();
  EXPECT_EQ(Top(lua_->state()), top);
  const std::set<int32_t> ours = {1001, 1002, 1003, 1004, 1005, 1006, 1009};
  std::map<int32_t, int> once;
  for (int32_t id : ours) once[id] = 1;
  EXPECT_EQ(JudgedIds(judged_, ours), once);
  judged_.clear();
  AddJudgeDestroyedCallback(Judge);
  destroyedIds_ = {1009};
  LuaDumpObj();
  const auto snaps = Snapshots();
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_TRUE(snaps[0].destroyed.empty());
  // The raising judge answers for odd ids only; every userdata is listed.
  std::set<uint32_t> found;
  for (const auto& [mt, ids] : snaps[1].destroyed) found.insert(ids.begin(), ids.end());
  EXPECT_EQ(found, (std::set<uint32_t>{Id("ud1"), Id("ud3"), Id("ud5")}));
  EXPECT_EQ(snaps[1].kinds, snaps[0].kinds);
  // The other thread's userdata too is judged on the main state.
  EXPECT_EQ(JudgedIds(judged_, ours), once);
  for (const auto& [L, id] : judged_) EXPECT_EQ(L, lua_->state());
  ASSERT_EQ(snaps[2].destroyed.size(), 1u);
  EXPECT_EQ(snaps[2].destroyed.begin()->second.size(), 1u);
}

TEST_F(SnapshotTest, JudgeAskingForASnapshotGetsNone) {
  Configure(true);
  AddJudgeDestroyedCallback(SnapshottingJudge);
  RUN("local A = {} uds = {} for i = 1, 3 do uds[i] = make_ud(4, 2000 + i, A) note('ud' .. i, uds[i]) end");
  LuaDumpObj();
  const auto snaps = Snapshots();
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_FALSE(judged_.empty());
  std::set<uint32_t> found;
  for (const auto& [mt, ids] : snaps[0].destroyed) found.insert(ids.begin(), ids.end());
  for (const char* ud : {"ud1", "ud2", "ud3"}) EXPECT_TRUE(found.count(Id(ud))) << ud;
}

TEST_F(SnapshotTest, NoMetamethodRuns) {
  Configure(true);
  AddJudgeDestroyedCallback(Judge);
  RUN("calls = 0\n"
      "local function trap() calls = calls + 1 error('metamethod called') end\n"
      "local mt = {__index = trap, __newindex = trap, __len = trap, __pairs = trap, __ipairs = trap,\n"
      "  __tostring = trap, __eq = trap, __lt = trap, __le = trap, __call = trap, __concat = trap, __name = 'Trap'}\n"
      "trapped = setmetatable({1, {}, x = {}}, mt) rawset(trapped, setmetatable({}, mt), {})\n"
      "ud = make_ud(4, 1, mt)");
  LuaDumpObj();
  RUN("assert(calls == 0, 'metamethods ran: ' .. calls)");
  EXPECT_FALSE(Snapshots().back().kinds.at(kTable).empty());
}

// Chains far deeper than the stack cut-off, in both forms, and cycles.
TEST_F(SnapshotTest, LongChainsAreCutOffAndCyclesWalkedOnce) {
  SKIP_WHERE_IDS_REPEAT();
  const struct {
    const char* name;
    const char* script;
    uint32_t kind;
  } kChains[] = {
      {"tables", "local head = {} chain = head for i = 1, 100000 do local n = {} head.next = n head = n end", kTable},
      {"closures", "local f = function() end for i = 1, 100000 do local prev = f f = function() return prev end end chain = f",
       kFunction},
  };
  for (const bool detailed : {false, true}) {
    for (const auto& c : kChains) {
      SCOPED_TRACE(std::string(c.name) + (detailed ? " detailed" : " count"));
      Configure(detailed);
      RUN(c.script);
      PushNumbers(lua_->state(), 2);
      const int top = Top(lua_->state());
      LuaDumpObj();
      EXPECT_EQ(Top(lua_->state()), top);
      lua_->Run("chain = nil collectgarbage()");
      const Snapshot s = Snapshots().back();
      const size_t reached = detailed ? s.Count(c.kind) : s.counts.at(c.kind);
      EXPECT_GT(reached, 500u);
      EXPECT_LT(reached, 5000u) << "not cut off";
    }
  }
  Configure(true);
  RUN("local first = {} note('first', first) local at = first\n"
      "for i = 2, 1000 do local n = {} at.link = n at = n end at.link = first\n"
      "ring = first self = {} self.me = self note('self', self)");
  LuaDumpObj();
  const Snapshot s = Snapshots().back();
  EXPECT_EQ(NamesOf(s, Id("self"), Id("self")), (std::set<std::string>{"me"}));
  size_t ring = 0;
  for (const auto& r : s.relations) ring += std::get<2>(r) == NameId("link");
  EXPECT_EQ(ring, 1000u);
  EXPECT_EQ(HoldersOf(s, Id("first")).size(), 2u);  // the global and the last link
}

// Each coroutine's function holds the next coroutine: the walk moves from
// stack to stack, where no slot limit stops it.
TEST_F(SnapshotTest, CoroutineChainNeedsNoNativeRecursion) {
  Configure(true);
  LuaDumpObj();
  RUN("local head = nil\n"
      "for i = 1, 20000 do local nxt = head head = coroutine.create(function() return nxt end) end chain = head");
  LuaDumpObj();
  const auto snaps = Snapshots();
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[1].Count(kThread) - snaps[0].Count(kThread), 20000u);
}

// Two chains of tables built alike, the second one's blocks 4 GiB above the
// first one's: each table shares the low 32 bits of its address, its id in
// the files, with its twin. Both chains are walked whole.
TEST_F(SnapshotTest, ObjectsSharingTheirIdAreEachWalked) {
  if (lua_->luajit()) GTEST_SKIP() << "LuaJIT takes no allocator on 64-bit targets";
  LuaState* L = TwinState();
  ASSERT_NE(L, nullptr);
  constexpr int kLinks = 1000;
  // The collector stays off while the chains are built, so that both see
  // the same allocations; each iteration makes a table and its array part.
  const std::string script =
      "collectgarbage('stop') local n = " + std::to_string(kLinks) + "\n"
      "twin(1) local a = {} local at = a for i = 1, n do local t = {} at[1] = t at = t end\n"
      "twin(2) local b = {} local bt = b for i = 1, n do local t = {} bt[1] = t bt = t end\n"
      "twin(0) first, second = a, b note('first', a) note('second', b) note('firstTail', at) note('secondTail', bt)\n"
      "collectgarbage('restart')";
  std::string error;
  ASSERT_TRUE(lua_->Run(script, "twins.lua", L, &error)) << error;
  ASSERT_NE(Pointer("first"), Pointer("second"));
  ASSERT_EQ(Id("first"), Id("second")) << "the twins do not share their ids";
  ASSERT_EQ(Id("firstTail"), Id("secondTail"));
  // Tables reached (count form) or listed (detailed), with both chains and
  // with the first one only.
  size_t both[2] = {}, one[2] = {};
  for (size_t* out : {both, one}) {
    for (const bool detailed : {false, true}) {
      SCOPED_TRACE(detailed ? "detailed" : "count");
      Configure(detailed);
      ChangeLuaMainState(L);
      LuaDumpObj();
      const Snapshot s = Snapshots().back();
      out[detailed] = detailed ? s.Count(kTable) : s.counts.at(kTable);
      if (detailed && out == both) {
        const auto& tables = s.kinds.at(kTable);
        EXPECT_EQ(std::count(tables.begin(), tables.end(), Id("firstTail")), 2) << "one tail lost";
      }
    }
    ASSERT_TRUE(lua_->Run("second = nil", "drop.lua", L, &error)) << error;
  }
  for (const bool detailed : {false, true}) EXPECT_EQ(both[detailed] - one[detailed], size_t(kLinks + 1)) << detailed;
}

TEST_F(SnapshotTest, StackLeftAsFound) {
  for (const bool detailed : {false, true}) {
    SCOPED_TRACE(detailed ? "detailed" : "count");
    Configure(detailed, true, 2);
    AddJudgeDestroyedCallback(Judge);
    RUN("t = {make_ud(4, 1, {}), {}, function() end}");
    LuaState* L = lua_->state();
    PushNumbers(L, 5);
    LuaDumpObj();
    EXPECT_EQ(Top(L), 5);
    settop_(L, 0);
    snapTops_.clear();
    RUN("local a, b = {}, {} local function inner(x) snapshot() return x end inner(a) snapshot()");
    ASSERT_EQ(snapTops_.size(), 2u);
    for (const auto& [before, after] : snapTops_) EXPECT_EQ(before, after);
    StopProfiling();
  }
}

// A large heap, every object of it found: none is mistaken for another,
// whatever the allocator does with the low bits of addresses.
TEST_F(SnapshotTest, ManyObjects) {
  constexpr int kEntries = 500000;  // a table and a closure each
  for (const bool detailed : {false, true}) {
    SCOPED_TRACE(detailed ? "detailed" : "count");
    Configure(detailed);
    LuaDumpObj();
    RUN("heap = {} for i = 1, " + std::to_string(kEntries) + " do heap[i] = {i, function() return i end, name = 'n' .. i} end");
    LuaDumpObj();
    const auto snaps = Snapshots();
    ASSERT_EQ(snaps.size(), 2u);
    auto count = [&](const Snapshot& s, uint32_t kind) { return detailed ? s.Count(kind) : s.counts.at(kind); };
    // The count form counts every reach: under 5.1 each closure reaches
    // its environment too.
    const size_t environments = Is51() && !detailed ? kEntries : 0;
    EXPECT_EQ(count(snaps[1], kTable) - count(snaps[0], kTable), kEntries + 1 + environments);
    EXPECT_EQ(count(snaps[1], kFunction) - count(snaps[0], kFunction), size_t(kEntries));
    lua_->Run("heap = nil collectgarbage()");
  }
}

TEST_F(SnapshotTest, AutomaticSnapshotsEveryIntervalTimesHundredFrames) {
  const struct {
    bool on;
    int32_t interval;
    std::vector<int> frames;  // from the first frame of the case
  } kCases[] = {{true, 1, {0, 100, 200}}, {true, 2, {0, 200}}, {true, 3, {0}}, {true, 0, {}}, {true, -5, {}},
                {false, 1, {}}};
  // Frame indices only rise within a process: each case starts further on.
  int first = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.interval);
    Configure(false, true, 0, c.on, c.interval);
    for (int f = first; f <= first + 250; ++f) SetFrameAtEnd(f);
    StopProfiling();
    std::vector<int> frames;
    for (const FrameBlock& b : ReadFrameBlocks(Read("capture.lo"))) frames.push_back(b.frame - first);
    EXPECT_EQ(frames, c.frames);
    first += 6000;
  }
}

}  // namespace
}  // namespace zym::testing

namespace zym::testing {
namespace {

int BecomeMain(LuaState* L) {
  ChangeLuaMainState(L);
  return 0;
}

// A coroutine that made itself the main state and yielded cannot take a
// call: the snapshot leaves it alone and counts the skip, on demand and at
// the frame end; once the state can run again, snapshots resume.
TEST_F(SnapshotTest, SuspendedMainStateIsLeftAlone) {
  for (const bool detailed : {false, true}) {
    SCOPED_TRACE(detailed ? "detailed" : "count");
    Configure(detailed, true, 2, true, 1);
    lua_->Register("become_main", BecomeMain);
    RUN("co = coroutine.create(function() become_main() coroutine.yield() end) coroutine.resume(co)");
    ASSERT_NE(lua::Module().mainState, lua_->state());
    const uint64_t before = DropCount(DropCause::kLuaStateNotRunnable);
    LuaDumpObj();
    SetFrameAtEnd(0);  // an automatic snapshot is due
    EXPECT_EQ(DropCount(DropCause::kLuaStateNotRunnable), before + 2);
    EXPECT_EQ(Read("capture.lo"), "");
    RUN("coroutine.resume(co)");  // it ends: a dead coroutine has no stack to call on either
    LuaDumpObj();
    EXPECT_EQ(DropCount(DropCause::kLuaStateNotRunnable), before + 2) << "a finished coroutine can take a call";
    ChangeLuaMainState(lua_->state());
    LuaDumpObj();
    EXPECT_EQ(Snapshots().size(), 2u);
    StopProfiling();
  }
}

// A Lua error inside the snapshot (a finalizer that raises, where the
// runtime passes finalizer errors on) ends the snapshot and is counted as a
// Lua error; 5.4 makes it a warning, and the snapshot is whole.
TEST_F(SnapshotTest, LuaErrorInTheSnapshotIsCountedAsOne) {
  Configure(true);
  RUN("local function raise() error('finalizer') end\n"
      "if newproxy then local p = newproxy(true) getmetatable(p).__gc = raise p = nil\n"
      "else setmetatable({}, {__gc = raise}) end");
  const uint64_t errors = DropCount(DropCause::kLuaError), exceptions = DropCount(DropCause::kException);
  LuaDumpObj();
  const bool passedOn = Target().version != 504;
  EXPECT_EQ(DropCount(DropCause::kLuaError), errors + (passedOn ? 1 : 0));
  EXPECT_EQ(DropCount(DropCause::kException), exceptions);
  EXPECT_EQ(Snapshots().size(), passedOn ? 0u : 1u);
}

}  // namespace
}  // namespace zym::testing
