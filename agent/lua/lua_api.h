// The game's Lua library, reached only through pointers bound by name at
// run time: nothing links against any Lua version. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zym::lua {

// A Lua state and an activation record, both opaque to the agent; the
// record's fields are read at the offsets of the detected version.
using State = void;
using Debug = void;
using Hook = void (*)(State* L, Debug* ar);

// Language versions as the module reports them; 0 before any detection.
enum Version : int32_t { kUnknown = 0, k51 = 501, k52 = 502, k53 = 503, k54 = 504 };

// The functions the agent calls. A library that lacks one leaves it null,
// and every caller skips the step that needs it.
struct Api {
  // The 5.2/5.3/LuaJIT form; 5.4 returns the number itself and is never
  // called through this.
  const double* (*version)(State*) = nullptr;
  // Returns int in 5.1, 5.2 and LuaJIT, nothing in 5.3 and 5.4: the result
  // is ignored, which both return conventions allow.
  void (*sethook)(State*, Hook, int mask, int count) = nullptr;
  int (*getinfo)(State*, const char* what, Debug* ar) = nullptr;
  int (*getstack)(State*, int level, Debug* ar) = nullptr;
  // lua_gc takes (what, data) up to 5.3 and (what, ...) in 5.4; Gc() picks.
  void* gc = nullptr;
  const void* (*topointer)(State*, int index) = nullptr;
  void (*settop)(State*, int index) = nullptr;
  int (*gettop)(State*) = nullptr;
  // 0 for a state that can take a call; a suspended coroutine's is 1, a
  // failed one's its error code.
  int (*status)(State*) = nullptr;
  Hook (*gethook)(State*) = nullptr;
  using Alloc = void* (*)(void* ud, void* block, size_t oldSize, size_t newSize);
  Alloc (*getallocf)(State*, void** ud) = nullptr;
  void (*setallocf)(State*, Alloc, void* ud) = nullptr;
};

struct Binding {
  void* library = nullptr;
  int32_t version = kUnknown;
  bool bound = false;
  Api api;
};

// Every name the module resolves, in resolution order; the ones the
// memory snapshot needs are resolved with the rest.
enum class Fn : int {
  kGetiuservalue, kVersion, kSethook, kGetinfo, kGetstack, kGc, kType, kPushboolean, kTopointer, kPushstring,
  kToboolean, kTypename, kGetmetatable, kRawget, kIsstring, kPushnil, kNext, kPushvalue, kGetupvalue,
  kIscfunction, kBuffinit, kAddstring, kPushresult, kTothread, kGettop, kGetlocal, kAddlstring, kTouserdata,
  kTolstring, kChecklstring, kSettop, kCreatetable, kNewstate, kPushlstring, kCheckstack, kPrepbuffer, kClose,
  kPushcclosure, kPushthread, kError, kSetfield, kPushlightuserdata, kInsert, kRawset, kGetfenv, kCheckversion,
  kCallmeta, kTointegerx, kPushfstring, kRawequal, kRef, kUnref, kRawgeti,
  // Added by version.
  kTonumber, kTonumberx, kGetuservalue, kRawsetp, kRawgetp, kRawgeti53,
  // The memory snapshot's own, resolved in every version: a stack check
  // that fails without raising an error, the length of a userdata block
  // (lua_objlen up to 5.1, lua_rawlen from 5.2 on), and the protected call
  // around the judge-destroyed callback; a state's status and its hook.
  kCheckstackNoError, kObjlen, kRawlen, kPcall, kPcallk, kStatus, kGethook,
  // The allocator, which the hooks watch for freed functions.
  kGetallocf, kSetallocf,
  kCount
};

// Detects the version and resolves the API table from an already loaded
// library. Keeps `previousVersion` when lua_version reports a number it
// does not know. False without a library, or when the library exports
// none of lua_sethook, lua_getinfo and lua_gc (it is not a Lua library).
bool Bind(void* library, State* mainState, int32_t previousVersion, Binding* out);

// The resolved address of a name, null when absent or not yet bound.
void* Resolved(Fn fn);

// lua_gc(L, what, data) in the form of the bound version; -1 when absent.
int Gc(const Binding& b, State* L, int what, int data);

// Whether L can take a call: not a coroutine suspended in a yield nor one
// that ended in an error (no Lua version allows calls into either). A
// library without lua_status is taken at its word.
bool Runnable(const Binding& b, State* L);

}  // namespace zym::lua
