// The memory snapshot's exports: a snapshot on demand, and the kit's judge
// of destroyed engine objects.
#include "agent/base/boundary.h"
#include "agent/lua/lua_snapshot.h"

void LuaDumpObj(void) {
  if (!zym::MainThreadGate()) return;
  zym::GuardedVoid(zym::lua::TakeSnapshot);
}

void AddJudgeDestroyedCallback(ZymJudgeDestroyedCallback callback) {
  // The walk calls it on the main thread; storing it is safe from any.
  zym::lua::SetJudgeDestroyedCallback(reinterpret_cast<zym::lua::JudgeDestroyedCallback>(callback));
}
