#include "agent/lua/lua_module.h"

#include <string>

#include "agent/calltree/profiling_record.h"
#include "agent/base/boundary.h"
#include "agent/base/session.h"
#include "agent/lua/lua_hooks.h"
#include "agent/lua/lua_snapshot.h"
#include "agent/lua/lua_snapshot_names.h"
#include "agent/lua/lua_state.h"
#include "agent/platform/platform.h"

namespace zym {
namespace lua {

constinit ModuleState gModule;

void InstallHook(State* L) {
  const Binding& b = Module().binding;
  const Api& a = b.api;
  // Every hook event needs these; the 5.1 hook also walks the stack.
  if (L == nullptr || a.sethook == nullptr || a.getinfo == nullptr || a.topointer == nullptr ||
      a.settop == nullptr) {
    return;
  }
  if (b.version < k52 && a.getstack == nullptr) return;
  WatchFrees(L);
  a.sethook(L, HookFor(b.version), 3, 0);
  SetHooksLive(true);
  Module().hookReplaced = false;
}

// The frame end's check that the agent's hook is still the main state's: a
// game that sets its own (debug.sethook) ends Lua recording until the next
// start, which installs the agent's again. Counted once per run, said once.
void CheckHookInPlace(ModuleState& m) {
  const Api& a = m.binding.api;
  if (m.mode == kModeOff || m.hookReplaced || a.gethook == nullptr || m.mainState == nullptr) return;
  if (a.gethook(m.mainState) == HookFor(m.binding.version)) return;
  m.hookReplaced = true;
  CountDrop(DropCause::kLuaHookReplaced);
  if (m.hookReplacedSaid) return;
  m.hookReplacedSaid = true;
  platform::WriteDiagnostic(
      "zym: the game replaced the Lua hook (debug.sethook); Lua calls are not recorded until the next start\n");
}

bool AutoSnapshotDue(const ModuleState& m, int32_t frame) {
  // Intervals below 1 take no snapshot rather than divide by zero; the
  // period is figured in 64 bits, where no interval overflows.
  if (!m.autoSnapshot || m.autoSnapshotInterval < 1) return false;
  return int64_t(frame) % (int64_t(m.autoSnapshotInterval) * 100) == 0;
}

}  // namespace lua

void LuaModuleStart() {
  lua::ModuleState& m = lua::Module();
  if (!m.enabled) return;
  if (!lua::Bind(m.library, m.mainState, m.binding.version, &m.binding)) {
    m.running = false;
    return;
  }
  if (m.mode != lua::kModeOff) lua::InstallHook(m.mainState);
  if (m.mode == lua::kModeCallTree) {
    // The frame end hands the flag to the background dump with the frame.
    if (ProfilingRecord* r = MainRecord()) r->sampleTree.writeAllCounters = true;
    EnsureCounterFrequency();
    Session().sampleClock = platform::ReadCounter();
  }
  m.running = true;
}

void LuaModuleStop() {
  lua::ModuleState& m = lua::Module();
  if (!m.enabled) return;
  const lua::Binding& b = m.binding;
  if (b.bound && b.api.sethook != nullptr && m.mainState != nullptr) {
    b.api.sethook(m.mainState, lua::HookFor(b.version), 0, 0);
  }
  if (b.bound) lua::UnwatchFrees(m.mainState);
  // Coroutines keep the hook they inherited; it records nothing now.
  lua::SetHooksLive(false);
  m.running = false;
}

void LuaModuleOnFrameEnd() {
  lua::ModuleState& m = lua::Module();
  if (!m.enabled || !m.running) return;
  const int32_t f = Session().lastFrameIndex.load(std::memory_order_relaxed);
  if (m.memoryFile != nullptr && f % 30 == 0 && m.mainState != nullptr && m.binding.api.gc != nullptr) {
    const int kb = lua::Gc(m.binding, m.mainState, 3, 0);
    std::fprintf(m.memoryFile, "#%d\r\n1,1100,0,%d\n", f, kb);
    std::fflush(m.memoryFile);
  }
  if (lua::AutoSnapshotDue(m, f)) lua::TakeSnapshot();
  lua::CheckHookInPlace(m);
  lua::ResetHookStacksForFrame(m.mainState);
}

int32_t LuaMode() { return lua::Module().mode; }

void ResetLuaForTesting() {
  lua::Module() = lua::ModuleState();
  lua::ResetHooksForTesting();
  lua::ResetNamesForTesting();
  lua::SetJudgeDestroyedCallback(nullptr);
}

}  // namespace zym
