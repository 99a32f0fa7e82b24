// The Lua exports: the managed side's settings, a new main state, and a
// custom marker naming the Lua function that runs now. Main thread only;
// other threads are refused and counted.
#include <cstdio>
#include <string>

#include "agent/calltree/call_node.h"
#include "agent/calltree/sample_stack.h"
#include "agent/base/boundary.h"
#include "agent/base/channels.h"
#include "agent/base/record_format.h"
#include "agent/base/session.h"
#include "agent/instrumentation/custom_samples.h"
#include "agent/instrumentation/custom_values.h"
#include "agent/lua/lua_module.h"
#include "agent/lua/lua_snapshot.h"
#include "agent/lua/lua_state.h"
#include "agent/platform/platform.h"

namespace zym::lua {
namespace {

// A path another of the agent's writers has open is refused (counted) and
// leaves f as it was.
void Reopen(FILE*& f, const std::string& path) { ReplaceAgentFile(&f, path.c_str()); }

void WriteTypeIdMap(const char* path) {
  ModuleState& m = Module();
  Reopen(m.typeIdMap, path);
  if (m.typeIdMap == nullptr) return;
  static const struct {
    uint32_t id;
    const char* name;
  } kTypes[] = {{0, "Root"},      {1100, "Memory"},   {2000, "key"},    {100, "unused0"}, {101, "table"},
                {102, "function"}, {103, "unused3"}, {104, "thread"}, {105, "userdata"}};
  WriteIdMapHeader(m.typeIdMap);
  for (const auto& t : kTypes) WriteIdMapEntry(m.typeIdMap, t.id, t.name);
  // Nothing writes to it again, but a memory snapshot is taken only while
  // it is open.
  std::fflush(m.typeIdMap);
}

void ApplySettings(const char* libraryPath, State* mainState, int32_t mode, const char* typeIdMapPath,
                   const char* nameIdMapPath, const char* nodeMapPath, const char* outputBasePath, bool detailed,
                   bool autoSnapshot, int32_t interval) {
  // The files below may be reopened: the last snapshot's blocks go first.
  WaitForSnapshotFiles();
  ModuleState& m = Module();
  m.detailedSnapshot = detailed;
  m.autoSnapshot = autoSnapshot;
  m.autoSnapshotInterval = interval;
  m.mode = mode == 1 ? kModeSamples : mode == 2 ? kModeCallTree : kModeOff;
  if (libraryPath != nullptr) m.library = platform::LoadModule(libraryPath);
  if (mainState != nullptr) m.mainState = mainState;
  if (typeIdMapPath != nullptr) WriteTypeIdMap(typeIdMapPath);
  if (nameIdMapPath != nullptr) Reopen(m.nameIdMap, nameIdMapPath);
  // A null path skips the id maps, as it skips every other file; the
  // custom-sample id list restarts with the node id map it follows (the
  // Lua settings name none).
  if (nodeMapPath != nullptr) OpenIdMapFiles(nodeMapPath, nullptr);
  if (outputBasePath == nullptr) return;
  const std::string base = outputBasePath;
  Reopen(m.objectFile, base + ".lo");
  Reopen(m.memoryFile, base + ".lu");
  ReplaceChannel(Channel::kCpu, (base + ".lp").c_str());
  if (detailed) {
    Reopen(m.relationsFile, base + ".lr");
    Reopen(m.destroyedFile, base + ".ln");
    CloseAgentFile(OpenAgentFile((base + ".lc").c_str()));
  }
}

// Outside a run the new state is only remembered: the next start hooks it.
void ChangeMainState(State* L) {
  ModuleState& m = Module();
  m.mainState = L;
  if (m.running && m.mode != kModeOff && m.binding.bound) InstallHook(L);
}

void LogCurrentLuaMarker() {
  if (Module().mode == kModeOff) return;
  CallNode* node = CurrentSampleNode();
  if (node == nullptr) return;
  std::string name;
  if (NodeName(*node, &name)) LogMarkerValue(name.c_str());
}

}  // namespace
}  // namespace zym::lua

void LuaSettingsFromCSharp(const char* luaLibraryPath, void* mainState, int32_t luaMode,
                                      const char* typeIdMapPath, const char* nameIdMapPath, const char* nodeMapPath,
                                      const char* outputBasePath, uint8_t detailedSnapshot, uint8_t autoSnapshot,
                                      int32_t autoSnapshotInterval) {
  if (!zym::MainThreadGate()) return;
  zym::GuardedVoid([&] {
    zym::lua::ApplySettings(luaLibraryPath, mainState, luaMode, typeIdMapPath, nameIdMapPath, nodeMapPath,
                            outputBasePath, detailedSnapshot != 0, autoSnapshot != 0, autoSnapshotInterval);
  });
}

void ChangeLuaMainState(void* L) {
  // A null state would leave the heap record and the hook without a state.
  if (L == nullptr || !zym::MainThreadGate()) return;
  zym::GuardedVoid([&] { zym::lua::ChangeMainState(L); });
}

void AddLuaMarker() {
  if (!zym::MainThreadGate()) return;
  zym::GuardedVoid(zym::lua::LogCurrentLuaMarker);
}
