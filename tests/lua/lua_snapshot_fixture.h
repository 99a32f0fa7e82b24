// The memory snapshot tests' fixture: the Lua runtime of the command line
// with a few C functions a game's engine binding would have (engine-object
// userdata, a way to name objects from Lua), and a reader of the snapshot
// files.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "include/zym.h"
#include "testing/agent_loader.h"
#include "testing/capture_files.h"
#include "tests/lua/lua_fixture.h"

// The files name objects by the low 32 bits of their addresses, which
// ThreadSanitizer's allocator repeats across its size classes: a test that
// finds objects in the files by that id cannot tell which one it found.
#if defined(__SANITIZE_THREAD__)
#define SKIP_WHERE_IDS_REPEAT() GTEST_SKIP() << "ThreadSanitizer's allocator repeats the low 32 bits of addresses"
#else
#define SKIP_WHERE_IDS_REPEAT() static_cast<void>(0)
#endif

namespace zym::testing {

struct Snapshot {
  int frame = -1;
  // Detailed form: kind id -> object ids in the order listed. Count form:
  // kind id -> count.
  std::map<uint32_t, std::vector<uint32_t>> kinds;
  std::map<uint32_t, uint32_t> counts;
  std::set<std::tuple<uint32_t, uint32_t, uint32_t>> relations;  // object, holder, name id
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> relationLines;  // as written
  std::map<uint32_t, std::vector<uint32_t>> destroyed;  // metatable id -> userdata ids
  std::vector<uint32_t> destroyedGroups;                // metatable ids as written

  bool Listed(uint32_t kind, uint32_t id) const;
  size_t Count(uint32_t kind) const;
};

class SnapshotTest : public LuaTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The settings with this folder's files (the name id map optional), then
  // a started run that binds the library.
  void Configure(bool detailed, bool withNameMap = true, int32_t luaMode = 0, bool autoSnapshot = false,
                 int32_t interval = 10);
  // The files once every snapshot so far is in them: the end of the run
  // waits for the writer of the detailed form (the files stay open, and
  // snapshots can still be taken, until the test ends).
  std::vector<Snapshot> Snapshots() const;
  std::map<uint32_t, std::string> Names() const { return ReadIdMap(Read("names.txt")); }
  // The name id of a text, 0 when it was never named.
  uint32_t NameId(const std::string& text) const;
  // The names under which holder holds object in s.
  std::set<std::string> NamesOf(const Snapshot& s, uint32_t object, uint32_t holder) const;
  std::vector<std::pair<uint32_t, std::string>> HoldersOf(const Snapshot& s, uint32_t object) const;

  // What Lua named with note(name, value): the value's lua_topointer.
  uint32_t Id(const std::string& name) const;
  const void* Pointer(const std::string& name) const;

  // A further state (null where the library takes no allocator) whose
  // blocks come from two regions 4 GiB apart, never reused. Its Lua
  // function twin(1) marks where the next blocks go in the first region;
  // after twin(2) they go to the second region from that same offset, so
  // code that allocates as it did after twin(1) makes objects whose
  // addresses share their low 32 bits with the first ones'; twin(0) goes
  // back to the first region's end. It has note() too.
  LuaState* TwinState();

  // The C API of the runtime under test.
  int Top(LuaState* L) const { return gettop_(L); }
  void PushNumbers(LuaState* L, int n);

  // The kit's judge for these tests: the ids in destroyedIds_ are gone.
  // The raising one raises a Lua error for every even id.
  static uint8_t Judge(void* L, int32_t id);
  static uint8_t RaisingJudge(void* L, int32_t id);
  // One that asks for a snapshot from inside the walk.
  static uint8_t SnapshottingJudge(void* L, int32_t id);

  static SnapshotTest* current_;
  std::map<std::string, const void*> noted_;
  std::set<int32_t> destroyedIds_;
  // Each call of a judge: the state it was given and the id.
  std::vector<std::pair<void*, int32_t>> judged_;
  std::vector<std::pair<int, int>> snapTops_;  // gettop before and after snapshot()

  std::unique_ptr<LoadedLibrary> lib_;
  int (*gettop_)(LuaState*) = nullptr;
  void (*settop_)(LuaState*, int) = nullptr;
  const void* (*topointer_)(LuaState*, int) = nullptr;
  const char* (*tolstring_)(LuaState*, int, size_t*) = nullptr;
  void (*pushnumber_)(LuaState*, double) = nullptr;
  void (*pushvalue_)(LuaState*, int) = nullptr;
  int (*setmetatable_)(LuaState*, int) = nullptr;
  void* (*newuserdata_)(LuaState*, size_t) = nullptr;           // up to 5.3
  void* (*newuserdatauv_)(LuaState*, size_t, int) = nullptr;    // 5.4
  int (*setuservalue_)(LuaState*, int) = nullptr;               // 5.1 lua_setfenv, 5.2/5.3 lua_setuservalue
  int (*setiuservalue_)(LuaState*, int, int) = nullptr;         // 5.4
  int (*error_)(LuaState*, const char*, ...) = nullptr;
  LuaState* (*newthread_)(LuaState*) = nullptr;
  void (*xmove_)(LuaState*, LuaState*, int) = nullptr;

 private:
  static int Note(LuaState* L);
  static int Twin(LuaState* L);
  static int MakeUserdata(LuaState* L);
  static int Snap(LuaState* L);
  static int StackThread(LuaState* L);
};

}  // namespace zym::testing
