#include "agent/lua/lua_hooks.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "agent/calltree/name_keys.h"
#include "agent/calltree/profiling_record.h"
#include "agent/calltree/tick_scale.h"
#include "agent/base/boundary.h"
#include "agent/base/session.h"
#include "agent/instrumentation/custom_samples.h"
#include "agent/lua/lua_debug_layout.h"
#include "agent/lua/lua_state.h"
#include "agent/platform/platform.h"

namespace zym::lua {
namespace {

// One per distinct display name, never freed: a function reloaded with
// its chunk, or a closure made anew, meets the same record and node.
struct FunctionRecord {
  std::string displayName;
  NameKey key = 0;  // interned on first use
};

// What the cache knows of one function object. A function created at the
// address of a collected one differs in its definition (source text and
// first line), which every lookup compares, so it never inherits the dead
// one's record.
struct CacheEntry {
  uintptr_t function = 0;
  const char* source = nullptr;
  int32_t lineDefined = 0;
  bool used = false;
  FunctionRecord* record = nullptr;  // null: not profiled
};

// Open addressing on the whole address, doubled at half load.
class FunctionCache {
 public:
  CacheEntry* Find(uintptr_t fn) {
    if (slots_.empty()) return nullptr;
    for (size_t i = Hash(fn) & mask_;; i = (i + 1) & mask_) {
      CacheEntry& e = slots_[i];
      if (!e.used) return nullptr;
      if (e.function == fn) return &e;
    }
  }
  // Null only when the table cannot grow.
  CacheEntry* Insert(uintptr_t fn) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    for (size_t i = Hash(fn) & mask_;; i = (i + 1) & mask_) {
      CacheEntry& e = slots_[i];
      if (!e.used) {
        e.used = true;
        e.function = fn;
        ++used_;
        return &e;
      }
      if (e.function == fn) return &e;
    }
  }

 private:
  static size_t Hash(uintptr_t v) {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdull;
    v ^= v >> 33;
    return size_t(v);
  }
  void Grow() {
    std::vector<CacheEntry> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, CacheEntry{});
    mask_ = slots_.size() - 1;
    used_ = 0;
    for (const CacheEntry& e : old) {
      if (!e.used) continue;
      CacheEntry* n = Insert(e.function);
      *n = e;
    }
  }
  std::vector<CacheEntry> slots_;
  size_t mask_ = 0;
  size_t used_ = 0;
};

// A function open in the stack-matching hook: its name key and the
// function object it was entered with.
struct Token {
  NameKey key;
  uintptr_t function;
};

// One per frame open in the marker hook, of the function the frame runs
// now: a tail call replaces its frame's function, and its marker.
struct Marker {
  uint32_t kind;
  uintptr_t frame;
};
enum : uint32_t { kEntered = 1, kNotProfiled = 2 };

// Events: 0 call, 1 return, 4 tail call (5.2 on) or tail return (5.1).
enum : int32_t { kEventCall = 0, kEventReturn = 1, kEventTail = 4 };

// Open functions the stack-matching hook puts in the tree; deeper ones
// are tracked on the token stack only.
constexpr size_t kMaxOpenDepth = 100;
// How far up the stack a 5.1 call looks for a profiled caller.
constexpr int kMaxCallerWalk = 256;

struct HookState {
  FunctionCache cache;
  std::unordered_map<std::string, std::unique_ptr<FunctionRecord>> records;
  std::vector<Token> tokens;
  std::vector<Marker> markers;
  uint32_t lastHeapKb = 0;
  bool live = false;
  CallNode* lastParent = nullptr;
  NameKey lastKey = 0;
  CallNode* lastChild = nullptr;
  TickScale scale;
  int64_t leftoverTicks = 0;  // of the last interval, below a microsecond
  int64_t (*counter)() = platform::ReadCounter;
};

// Built by the first hook event or settings call, never freed: a
// coroutine's inherited hook may still run while the process exits.
HookState& Hooks() {
  static HookState* const state = new HookState;
  return *state;
}

bool Blank(const char* s) { return s == nullptr || *s == '\0'; }

FunctionRecord* Decide(const Binding& b, const DebugLayout& l, State* L, Debug* ar) {
  if (b.api.getinfo(L, "nS", ar) == 0) return nullptr;
  const char* what = What(l, ar);
  if (what == nullptr || what[0] != 'L') return nullptr;
  const int32_t line = LineDefined(l, ar);
  if (line == -1) return nullptr;
  const char* name = Name(l, ar);
  const char* src = ShortSrc(l, ar);
  if (Blank(name) && src[0] == '\0') return nullptr;
  if (name != nullptr && (std::strncmp(name, "__index", 7) == 0 || std::strncmp(name, "__newindex", 10) == 0)) {
    return nullptr;
  }
  // The accessors by what they are: 5.4 calls them "index" and "newindex".
  const char* nameWhat = NameWhat(l, ar);
  if (name != nullptr && nameWhat != nullptr && std::strcmp(nameWhat, "metamethod") == 0 &&
      (std::strcmp(name, "index") == 0 || std::strcmp(name, "newindex") == 0)) {
    return nullptr;
  }
  std::string display = DisplayName(name, src, l.shortSrcSize, line);
  auto& slot = Hooks().records[display];
  if (!slot) {
    slot = std::make_unique<FunctionRecord>();
    slot->displayName = std::move(display);
  }
  return slot.get();
}

FunctionRecord* Lookup(const Binding& b, const DebugLayout& l, State* L, Debug* ar, uintptr_t* function = nullptr) {
  HookState& h = Hooks();
  uintptr_t fn = 0;
  const char* source = nullptr;
  int32_t line = -1;
  if (b.api.getinfo(L, "fS", ar) != 0) {
    fn = reinterpret_cast<uintptr_t>(b.api.topointer(L, -1));
    b.api.settop(L, -2);
    source = Source(l, ar);
    line = LineDefined(l, ar);
  }
  if (function != nullptr) *function = fn;
  CacheEntry* e = h.cache.Find(fn);
  if (e != nullptr && e->source == source && e->lineDefined == line) return e->record;
  FunctionRecord* record = Decide(b, l, L, ar);
  if (e == nullptr) e = h.cache.Insert(fn);
  e->source = source;
  e->lineDefined = line;
  e->record = record;
  return record;
}

NameKey KeyOf(FunctionRecord* r) {
  if (r->key == 0) r->key = InternName(r->displayName.c_str());
  return r->key;
}

// Whole microseconds since the sample clock. The part of a microsecond
// left over is kept for the next interval: most Lua calls take less than a
// microsecond, and truncating each interval alone would charge them
// nothing at all.
uint32_t Elapsed(int32_t mode) {
  if (mode != kModeCallTree) return 0;
  HookState& h = Hooks();
  if (h.scale.frequency == 0) SetTickScale(h.scale, EnsureCounterFrequency());
  const int64_t ticks = h.counter() - Session().sampleClock;
  return uint32_t(ScaleTicksToMicros(h.scale, ticks, &h.leftoverTicks));
}

// The clock restarts after the hook's own work, carrying the leftover.
void ResetClock(int32_t mode) {
  if (mode == kModeCallTree) Session().sampleClock = Hooks().counter() - Hooks().leftoverTicks;
}

// Heap growth in kilobytes since the previous enter or leave.
uint32_t HeapGrowth(const Binding& b, State* L) {
  HookState& h = Hooks();
  const int kb = Gc(b, L, 3, 0);
  if (kb < 0) return 0;
  const uint32_t now = uint32_t(kb);
  const uint32_t growth = h.lastHeapKb != 0 && now > h.lastHeapKb ? now - h.lastHeapKb : 0;
  h.lastHeapKb = now;
  return growth;
}

// Samples mode records only while the session records samples, as the
// custom-sample exports do.
bool SessionTakesSamples() {
  const int32_t mode = Session().mode;
  return mode == kModeSample || mode == kModeCallTree;
}

void Enter(const Binding& b, State* L, int32_t mode, FunctionRecord* rec, NameKey key, uint32_t elapsed) {
  if (mode == kModeSamples) {
    if (SessionTakesSamples()) PushCustomSample(rec->displayName.c_str());
    return;
  }
  ProfilingRecord* r = MainRecord();
  if (r == nullptr) return;
  const uint32_t growth = HeapGrowth(b, L);
  if (r->currentSample != nullptr) {
    TouchNode(r->currentSample);
    r->currentSample->live->AddValues(elapsed, growth);
  }
  CallNode* parent = r->currentSample != nullptr ? r->currentSample : r->sampleTree.root;
  HookState& h = Hooks();
  CallNode* child;
  if (parent == h.lastParent && key == h.lastKey) {
    // A function called again from the same place, as in a loop: the
    // child that the tree lookup gave last time (nodes are never freed),
    // touched as the lookup touches it, so that the roll finds it.
    child = h.lastChild;
    TouchNode(parent);
    TouchNode(child);
  } else {
    r->probe.live->Init(key, 0, kKindLua);
    child = FindOrAddChild(parent, &r->probe, false);
    if (child == nullptr) return;
    h.lastParent = parent;
    h.lastKey = key;
    h.lastChild = child;
  }
  r->currentSample = child;
  child->live->AddCount(1);
}

void Leave(const Binding& b, State* L, int32_t mode, uint32_t elapsed) {
  if (mode == kModeSamples) {
    if (SessionTakesSamples()) PopCustomSample();
    return;
  }
  ProfilingRecord* r = MainRecord();
  if (r == nullptr) return;
  const uint32_t growth = HeapGrowth(b, L);
  CallNode* c = r->currentSample;
  if (c == nullptr) return;
  TouchNode(c);
  c->live->AddValues(elapsed, growth);
  r->currentSample = c->parent == r->sampleTree.root ? nullptr : c->parent;
}

// The gates both hooks share; the mode, or 0 when the event is dropped.
int32_t Gate(State* L, Debug* ar) {
  if (L == nullptr || ar == nullptr || !Hooks().live) return kModeOff;
  // The session's main thread test, inlined: this runs at every event.
  const uint32_t main = Session().mainThreadId.load(std::memory_order_relaxed);
  if (main != 0 && platform::CurrentThreadId() != main) return kModeOff;
  const ModuleState& m = Module();
  return m.binding.bound ? m.mode : kModeOff;
}

// 1-based position in the token stack of the nearest profiled caller of
// the function being called; 0 when the main state has none on its stack
// (what is open was left when an error unwound it all), n + 1 when the
// caller was never entered here (nothing to pop then). A coroutine's first
// function has no caller on its own stack: it nests under what resumed it.
size_t CallerPosition(const Binding& b, const DebugLayout& l, State* L) {
  HookState& h = Hooks();
  const size_t n = h.tokens.size();
  OwnDebug own;
  std::memset(&own, 0, sizeof own);
  if (b.api.getstack(L, 1, own.bytes) == 0) return L == Module().mainState ? 0 : n + 1;
  // Usually the caller is the function entered last: the same object, which
  // cannot have died while it runs.
  if (b.api.getinfo(L, "f", own.bytes) != 0) {
    const uintptr_t fn = reinterpret_cast<uintptr_t>(b.api.topointer(L, -1));
    b.api.settop(L, -2);
    if (fn != 0 && fn == h.tokens.back().function) return n;
  }
  for (int level = 1; level <= kMaxCallerWalk; ++level) {
    if (level > 1) {
      std::memset(&own, 0, sizeof own);
      if (b.api.getstack(L, level, own.bytes) == 0) return L == Module().mainState ? 0 : n + 1;
    }
    FunctionRecord* rec = Lookup(b, l, L, own.bytes);
    if (rec == nullptr) continue;
    const NameKey k = KeyOf(rec);
    for (size_t i = n; i > 0; --i) {
      if (h.tokens[i - 1].key == k) return i;
    }
    return n + 1;
  }
  return n + 1;
}

void StackMatchingHook(State* L, Debug* ar) {
  const int32_t mode = Gate(L, ar);
  if (mode == kModeOff) return;
  const Binding& b = Module().binding;
  const DebugLayout& l = kLayout51;
  const int32_t event = Event(l, ar);
  if (event != kEventCall && event != kEventReturn) return;
  try {
    HookState& h = Hooks();
    uintptr_t function = 0;
    FunctionRecord* rec = nullptr;
    NameKey key = 0;
    if (event == kEventReturn) {
      if (h.tokens.empty()) return;
      // Usually the function entered last returns: the same object, which
      // cannot have died while it ran.
      if (b.api.getinfo(L, "f", ar) != 0) {
        function = reinterpret_cast<uintptr_t>(b.api.topointer(L, -1));
        b.api.settop(L, -2);
      }
      if (function != 0 && function == h.tokens.back().function) key = h.tokens.back().key;
    }
    if (key == 0) {
      rec = Lookup(b, l, L, ar, &function);
      if (rec == nullptr) return;
      key = KeyOf(rec);
      if (key == 0) return;
    }
    const uint32_t elapsed = Elapsed(mode);
    if (event == kEventCall) {
      uint32_t remaining = elapsed;
      if (!h.tokens.empty()) {
        const size_t p = CallerPosition(b, l, L);
        // Functions left without a return: an error unwound them, a tail
        // call replaced them, a coroutine switched, or the hook came late.
        // The time since the last event was spent in the innermost of
        // them, so the first leave takes it.
        while (h.tokens.size() > p) {
          const size_t position = h.tokens.size();
          h.tokens.pop_back();
          if (position <= kMaxOpenDepth) {
            Leave(b, L, mode, remaining);
            remaining = 0;
          }
        }
      }
      h.tokens.push_back({key, function});
      if (h.tokens.size() > kMaxOpenDepth) {
        if (remaining != elapsed) ResetClock(mode);
        return;
      }
      Enter(b, L, mode, rec, key, remaining);
      ResetClock(mode);
      return;
    }
    size_t at = h.tokens.size();
    while (at > 0 && h.tokens[at - 1].key != key) --at;
    if (at == 0) return;
    bool left = false;
    uint32_t remaining = elapsed;
    while (h.tokens.size() >= at) {
      const size_t position = h.tokens.size();
      h.tokens.pop_back();
      if (position <= kMaxOpenDepth) {
        Leave(b, L, mode, remaining);
        remaining = 0;
        left = true;
      }
    }
    if (left) ResetClock(mode);
  } catch (...) {
    // Out of memory: the event is lost, the game goes on.
    CountDrop(DropCause::kException);
  }
}

// The markers from the nearest one of frame up are left: the functions
// they entered have ended or been replaced. The time since the last event
// was spent in the innermost, which the first leave takes. True when a
// node was left.
bool LeaveFrame(const Binding& b, State* L, int32_t mode, uintptr_t frame, uint32_t elapsed) {
  HookState& h = Hooks();
  size_t at = h.markers.size();
  while (at > 0) {
    const Marker& m = h.markers[at - 1];
    if (m.frame == frame) break;
    --at;
  }
  if (at == 0) return false;
  bool left = false;
  while (h.markers.size() >= at) {
    const uint32_t kind = h.markers.back().kind;
    h.markers.pop_back();
    if (kind == kEntered) {
      Leave(b, L, mode, elapsed);
      elapsed = 0;
      left = true;
    }
  }
  return left;
}

// 5.2 to 5.4: a marker per open frame. A return ends the nearest frame
// of its own; what lies above it was left without a return (an error
// unwound it, a coroutine yielded across it), and a return matching
// nothing is dropped. A tail call ends its frame's function and enters the
// new one in its place, under the same caller, so that the tree is as deep
// as the Lua stack however long a chain of tail calls runs.
void MarkerHook(State* L, Debug* ar) {
  const int32_t mode = Gate(L, ar);
  if (mode == kModeOff) return;
  const Binding& b = Module().binding;
  if (b.version < k52) return;
  const DebugLayout& l = LayoutFor(b.version);
  const int32_t event = Event(l, ar);
  if (event != kEventCall && event != kEventReturn && event != kEventTail) return;
  try {
    HookState& h = Hooks();
    uintptr_t frame = Frame(l, ar);
    uint32_t elapsed = Elapsed(mode);
    if (event == kEventReturn) {
      if (LeaveFrame(b, L, mode, frame, elapsed)) ResetClock(mode);
      return;
    }
    bool left = false;
    if (event == kEventTail) {
      // 5.2 and 5.3 report a tail call from a frame one level deeper than
      // the one it then takes over: the function it replaces is the
      // innermost one open. 5.4 reports it from the frame it replaces.
      if (b.version < k54) {
        if (LeaveFrame(b, L, mode, frame, elapsed)) left = true, elapsed = 0;
        if (!h.markers.empty()) frame = h.markers.back().frame;
      }
      if (LeaveFrame(b, L, mode, frame, elapsed)) left = true, elapsed = 0;
    }
    FunctionRecord* rec = Lookup(b, l, L, ar);
    const NameKey key = rec != nullptr ? KeyOf(rec) : 0;
    if (key == 0) {
      h.markers.push_back({kNotProfiled, frame});
      if (left) ResetClock(mode);
      return;
    }
    h.markers.push_back({kEntered, frame});
    Enter(b, L, mode, rec, key, elapsed);
    ResetClock(mode);
  } catch (...) {
    CountDrop(DropCause::kException);
  }
}

}  // namespace

Hook HookFor(int32_t version) { return version >= k52 ? MarkerHook : StackMatchingHook; }

void SetHooksLive(bool live) { Hooks().live = live; }

void ResetHookStacksForFrame(State* mainState) {
  HookState& h = Hooks();
  h.tokens.clear();
  const Binding& b = Module().binding;
  if (h.markers.empty() || mainState == nullptr || b.api.getstack == nullptr) return;
  OwnDebug own;
  if (b.api.getstack(mainState, 0, own.bytes) == 0) h.markers.clear();
}

std::string DisplayName(const char* name, const char* shortSrc, size_t shortSrcCapacity, int32_t lineDefined) {
  std::string out;
  const size_t nameLength = name != nullptr ? strnlen(name, 50) : 0;
  if (nameLength == 0) {
    out = "unknown";
  } else {
    out.assign(name, nameLength >= 50 ? 49 : nameLength);
  }
  out += '@';
  const size_t srcLength = shortSrc != nullptr ? strnlen(shortSrc, shortSrcCapacity) : 0;
  if (srcLength == 0) {
    out += "unknown:-1";
  } else {
    out.append(shortSrc, srcLength);
    out += ':';
    out += std::to_string(lineDefined);
  }
  return out;
}

size_t TokenStackDepth() { return Hooks().tokens.size(); }
size_t MarkerStackDepth() { return Hooks().markers.size(); }

void SetLuaCounterForTesting(int64_t (*counter)()) {
  Hooks().counter = counter != nullptr ? counter : platform::ReadCounter;
}

}  // namespace zym::lua
