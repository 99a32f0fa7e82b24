// The Lua memory snapshot: everything the main state reaches from its
// registry, walked once per object. The count form counts each kind; the
// detailed form, after a full collection, lists every table, function,
// coroutine and full userdata, every reference (holder and slot name) that
// leads to it, and the userdata whose engine object the kit reports
// destroyed, grouped by metatable. Main thread only (the main state's).
#pragma once

#include <cstdint>

#include "agent/lua/lua_api.h"

namespace zym::lua {

// The kit's judge: true when the engine object that the 32-bit value at
// the start of a userdata's block stands for has been destroyed.
using JudgeDestroyedCallback = uint8_t (*)(State* L, int32_t value);

// Any thread; null removes it.
void SetJudgeDestroyedCallback(JudgeDestroyedCallback callback);

// One snapshot of the main state in the form the settings chose. Nothing
// unless the type and name id maps are open, the Lua library is bound and
// there is a main state; a main state that cannot take a call (a coroutine
// suspended in a yield or ended by an error) is left alone, and counted.
// The walk leaves every Lua stack it touches as it found it; it calls no
// metamethod; the judge runs in a protected call, so a judge that raises a
// Lua error only loses its own answer; any other Lua error ends the
// snapshot, counted as a Lua error. The count
// form is written before it returns; the detailed form's object,
// destroyed-object and relations files are written by the snapshots
// writer afterwards (the name id map before it returns).
void TakeSnapshot();

// Blocks until the last detailed snapshot's files are written and flushed.
// Whoever closes or replaces them, or reads them, waits first: the next
// snapshot, the settings, the end of a run and the unload do.
void WaitForSnapshotFiles();

// Values deeper than this many stack slots are dropped from the walk.
constexpr int kMaxWalkSlots = 3000;

}  // namespace zym::lua
