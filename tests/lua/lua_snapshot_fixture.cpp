#include "tests/lua/lua_snapshot_fixture.h"

#include <algorithm>
#include <cstring>

#if defined(_WIN32)
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "testing/capture_files.h"

namespace zym::testing {

SnapshotTest* SnapshotTest::current_ = nullptr;

namespace {

constexpr uint32_t kTypeTable = 5;

uint32_t Low32(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

std::vector<uint32_t> Numbers(const std::string& line) {
  std::vector<uint32_t> out;
  size_t at = 0;
  while (at <= line.size()) {
    const size_t comma = line.find(',', at);
    const std::string field = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    out.push_back(uint32_t(std::stoul(field)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

// Two regions of kRegion bytes, 4 GiB apart, carved from one reservation
// and handed out front to back; blocks are never freed.
struct TwinArena {
  static constexpr size_t kGap = size_t(1) << 32;
  static constexpr size_t kRegion = size_t(64) << 20;
  char* base = nullptr;
  size_t used[2] = {};
  size_t mark = 0;
  int region = 0;

  bool Reserve() {
#if defined(_WIN32)
    base = static_cast<char*>(VirtualAlloc(nullptr, kGap + kRegion, MEM_RESERVE, PAGE_NOACCESS));
    if (base == nullptr) return false;
    return VirtualAlloc(base, kRegion, MEM_COMMIT, PAGE_READWRITE) != nullptr &&
           VirtualAlloc(base + kGap, kRegion, MEM_COMMIT, PAGE_READWRITE) != nullptr;
#else
    void* p = mmap(nullptr, kGap + kRegion, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    base = static_cast<char*>(p);
    return mprotect(base, kRegion, PROT_READ | PROT_WRITE) == 0 &&
           mprotect(base + kGap, kRegion, PROT_READ | PROT_WRITE) == 0;
#endif
  }

  void* Take(size_t size) {
    size = (size + 15) & ~size_t(15);
    if (used[region] + size > kRegion) return nullptr;
    void* block = base + size_t(region) * kGap + used[region];
    used[region] += size;
    return block;
  }

  static void* Alloc(void* ud, void* ptr, size_t oldSize, size_t newSize) {
    auto* a = static_cast<TwinArena*>(ud);
    if (newSize == 0) return nullptr;
    void* block = a->Take(newSize);
    if (block != nullptr && ptr != nullptr) std::memcpy(block, ptr, std::min(oldSize, newSize));
    return block;
  }
};

TwinArena* Arena() {
  // Reserved once and kept: the state lives until the runtime is closed.
  static TwinArena* arena = [] {
    auto* a = new TwinArena;
    return a->Reserve() ? a : nullptr;
  }();
  return arena;
}

}  // namespace

bool Snapshot::Listed(uint32_t kind, uint32_t id) const {
  auto it = kinds.find(kind);
  if (it == kinds.end()) return false;
  for (uint32_t v : it->second) {
    if (v == id) return true;
  }
  return false;
}

size_t Snapshot::Count(uint32_t kind) const {
  auto it = kinds.find(kind);
  return it == kinds.end() ? 0 : it->second.size();
}

void SnapshotTest::SetUp() {
  LuaTest::SetUp();
  if (HasFatalFailure()) return;
  current_ = this;
  lib_ = std::make_unique<LoadedLibrary>(Target().library);
  ASSERT_TRUE(lib_->ok());
  const int v = Target().version;
  ASSERT_TRUE(lib_->Bind("lua_gettop", gettop_) && lib_->Bind("lua_settop", settop_) &&
              lib_->Bind("lua_topointer", topointer_) && lib_->Bind("lua_tolstring", tolstring_) &&
              lib_->Bind("lua_pushnumber", pushnumber_) && lib_->Bind("lua_pushvalue", pushvalue_) &&
              lib_->Bind("lua_setmetatable", setmetatable_) && lib_->Bind("luaL_error", error_) &&
              lib_->Bind("lua_newthread", newthread_) && lib_->Bind("lua_xmove", xmove_));
  if (v == 504) {
    ASSERT_TRUE(lib_->Bind("lua_newuserdatauv", newuserdatauv_) && lib_->Bind("lua_setiuservalue", setiuservalue_));
  } else {
    ASSERT_TRUE(lib_->Bind("lua_newuserdata", newuserdata_) &&
                lib_->Bind(v == 501 ? "lua_setfenv" : "lua_setuservalue", setuservalue_));
  }
  lua_->Register("note", Note);
  lua_->Register("make_ud", MakeUserdata);
  lua_->Register("snapshot", Snap);
  lua_->Register("stack_thread", StackThread);
}

void SnapshotTest::TearDown() {
  AddJudgeDestroyedCallback(nullptr);
  LuaTest::TearDown();
  current_ = nullptr;
}

void SnapshotTest::Configure(bool detailed, bool withNameMap, int32_t luaMode, bool autoSnapshot, int32_t interval) {
  StopProfiling();
  LuaSettingsFromCSharp(Target().library.c_str(), lua_->state(), luaMode, Path("types.txt").c_str(),
                        withNameMap ? Path("names.txt").c_str() : nullptr, Path("nodes.txt").c_str(), Base().c_str(),
                        detailed, autoSnapshot, interval);
  Start();
}

std::vector<Snapshot> SnapshotTest::Snapshots() const {
  StopProfiling();
  std::vector<Snapshot> out;
  for (const FrameBlock& b : ReadFrameBlocks(Read("capture.lo"))) {
    Snapshot s;
    s.frame = b.frame;
    uint32_t group = 0;
    for (const std::string& line : b.lines) {
      const std::vector<uint32_t> f = Numbers(line);
      if (f.size() != 4) {
        ADD_FAILURE() << "object line " << line;
        continue;
      }
      if (f[0] == 1) {
        group = f[1];
        s.kinds[group];
        s.counts[group] = f[3];
      } else {
        EXPECT_EQ(f[0], 2u) << line;
        EXPECT_EQ(f[3], 1u) << line;
        s.kinds[group].push_back(f[1]);
      }
    }
    out.push_back(std::move(s));
  }
  const std::vector<FrameBlock> relations = ReadFrameBlocks(Read("capture.lr"));
  const std::vector<FrameBlock> destroyed = ReadFrameBlocks(Read("capture.ln"));
  for (size_t i = 0; i < out.size(); ++i) {
    if (i < relations.size()) {
      EXPECT_EQ(relations[i].frame, out[i].frame);
      for (const std::string& line : relations[i].lines) {
        const std::vector<uint32_t> f = Numbers(line);
        if (f.size() != 3) {
          ADD_FAILURE() << "relation line " << line;
          continue;
        }
        out[i].relations.insert({f[0], f[1], f[2]});
        out[i].relationLines.emplace_back(f[0], f[1], f[2]);
      }
    }
    if (i < destroyed.size()) {
      EXPECT_EQ(destroyed[i].frame, out[i].frame);
      uint32_t group = 0;
      for (const std::string& line : destroyed[i].lines) {
        const std::vector<uint32_t> f = Numbers(line);
        if (f.size() != 4) {
          ADD_FAILURE() << "destroyed line " << line;
          continue;
        }
        if (f[0] == 1) {
          group = f[1];
          out[i].destroyedGroups.push_back(group);
          out[i].destroyed[group];
        } else {
          out[i].destroyed[group].push_back(f[1]);
        }
      }
    }
  }
  return out;
}

uint32_t SnapshotTest::NameId(const std::string& text) const {
  for (const auto& [id, name] : Names()) {
    if (name == text) return id;
  }
  return 0;
}

std::set<std::string> SnapshotTest::NamesOf(const Snapshot& s, uint32_t object, uint32_t holder) const {
  const auto names = Names();
  std::set<std::string> out;
  for (auto it = s.relations.lower_bound({object, holder, 0}); it != s.relations.end(); ++it) {
    if (std::get<0>(*it) != object || std::get<1>(*it) != holder) break;
    auto n = names.find(std::get<2>(*it));
    out.insert(n != names.end() ? n->second : "?" + std::to_string(std::get<2>(*it)));
  }
  return out;
}

std::vector<std::pair<uint32_t, std::string>> SnapshotTest::HoldersOf(const Snapshot& s, uint32_t object) const {
  const auto names = Names();
  std::vector<std::pair<uint32_t, std::string>> out;
  for (auto it = s.relations.lower_bound({object, 0, 0}); it != s.relations.end() && std::get<0>(*it) == object;
       ++it) {
    auto n = names.find(std::get<2>(*it));
    out.emplace_back(std::get<1>(*it), n != names.end() ? n->second : "?");
  }
  return out;
}

uint32_t SnapshotTest::Id(const std::string& name) const { return Low32(Pointer(name)); }

const void* SnapshotTest::Pointer(const std::string& name) const {
  auto it = noted_.find(name);
  EXPECT_NE(it, noted_.end()) << "nothing noted as " << name;
  return it != noted_.end() ? it->second : nullptr;
}

void SnapshotTest::PushNumbers(LuaState* L, int n) {
  for (int i = 0; i < n; ++i) pushnumber_(L, i);
}

uint8_t SnapshotTest::Judge(void* L, int32_t id) {
  SnapshotTest* t = current_;
  t->judged_.emplace_back(L, id);
  return t->destroyedIds_.count(id) != 0;
}

uint8_t SnapshotTest::RaisingJudge(void* L, int32_t id) {
  SnapshotTest* t = current_;
  t->judged_.emplace_back(L, id);
  if (id % 2 == 0) t->error_(L, "judge failed on %d", int(id));
  return t->destroyedIds_.count(id) != 0;
}

uint8_t SnapshotTest::SnapshottingJudge(void* L, int32_t id) {
  current_->judged_.emplace_back(L, id);
  LuaDumpObj();
  return 1;
}

LuaState* SnapshotTest::TwinState() {
  TwinArena* arena = Arena();
  if (arena == nullptr) return nullptr;
  LuaState* L = lua_->NewState(&TwinArena::Alloc, arena);
  if (L == nullptr) return nullptr;
  lua_->Register("note", Note, L);
  lua_->Register("twin", Twin, L);
  return L;
}

int SnapshotTest::Twin(LuaState* L) {
  TwinArena* arena = Arena();
  switch (int(current_->lua_->NumberArg(L, 1))) {
    case 1:
      arena->region = 0;
      arena->mark = arena->used[0];
      break;
    case 2:
      arena->region = 1;
      arena->used[1] = arena->mark;
      break;
    default:
      arena->region = 0;
      break;
  }
  return 0;
}

int SnapshotTest::Note(LuaState* L) {
  SnapshotTest* t = current_;
  const char* name = t->tolstring_(L, 1, nullptr);
  if (name != nullptr) t->noted_[name] = t->topointer_(L, 2);
  return 0;
}

// make_ud(size, id [, metatable [, uservalue]]): a full userdata whose
// block starts with the 32-bit id when it is long enough.
int SnapshotTest::MakeUserdata(LuaState* L) {
  SnapshotTest* t = current_;
  const int args = t->gettop_(L);
  const size_t size = size_t(t->lua_->NumberArg(L, 1));
  const int32_t id = int32_t(t->lua_->NumberArg(L, 2));
  void* block = t->newuserdatauv_ != nullptr ? t->newuserdatauv_(L, size, 1) : t->newuserdata_(L, size);
  if (size >= sizeof id) std::memcpy(block, &id, sizeof id);
  auto type = t->lib_->Get<int(LuaState*, int)>("lua_type");
  if (args >= 3 && type(L, 3) == int(kTypeTable)) {
    t->pushvalue_(L, 3);
    t->setmetatable_(L, -2);
  }
  if (args >= 4 && type(L, 4) == int(kTypeTable)) {
    t->pushvalue_(L, 4);
    if (t->setiuservalue_ != nullptr) {
      t->setiuservalue_(L, -2, 1);
    } else {
      t->setuservalue_(L, -2);
    }
  }
  return 1;
}

// snapshot(): LuaDumpObj from inside a running Lua function, noting the
// stack size before and after.
int SnapshotTest::Snap(LuaState* L) {
  SnapshotTest* t = current_;
  const int before = t->gettop_(L);
  LuaDumpObj();
  t->snapTops_.emplace_back(before, t->gettop_(L));
  return 0;
}

// stack_thread(...): a new thread holding the arguments on its stack, as a
// coroutine's stack holds what C code put there.
int SnapshotTest::StackThread(LuaState* L) {
  SnapshotTest* t = current_;
  const int n = t->gettop_(L);
  LuaState* thread = t->newthread_(L);
  for (int i = 1; i <= n; ++i) t->pushvalue_(L, i);
  t->xmove_(L, thread, n);
  return 1;
}

}  // namespace zym::testing
