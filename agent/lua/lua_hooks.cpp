#include "agent/lua/lua_hooks.h"

#include <algorithm>
#include <atomic>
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
// address of a collected one must not inherit the dead one's record: an
// entry is trusted while its epoch is the hooks' (the allocator watch
// clears it when a block at its address is freed); otherwise the lookup
// compares the definition (source text and first line), which differs.
struct CacheEntry {
  uintptr_t function = 0;
  const char* source = nullptr;
  int32_t lineDefined = 0;
  uint32_t epoch = 0;  // 0: not trusted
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

// A function open in the stack-matching hook: its name key, the function
// object it was entered with, and where its frame lies (the low 16 bits of
// lua_Debug's private frame field: the frame's index in 5.1, its stack
// slot in LuaJIT, which lua_getstack reports alike in those bits).
struct Token {
  NameKey key;
  uintptr_t function;
  State* state;
  uint32_t position;
};
constexpr uint32_t kNoPosition = UINT32_MAX;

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
  // The marker stack: markers[0, markerCount), its storage only grown, so
  // that a push is one compare and one store.
  std::vector<Marker> markers;
  size_t markerCount = 0;
  uint32_t lastHeapKb = 0;
  bool live = false;
  CallNode* lastParent = nullptr;
  NameKey lastKey = 0;
  CallNode* lastChild = nullptr;
  TickScale scale;
  int64_t leftoverTicks = 0;  // of the last interval, below a microsecond
  int64_t microTicks = 0;     // the fewest ticks that make a whole microsecond
  // The lowest frame position a call that opened no token was made at since
  // the last token was pushed: a token at or above it may have been left.
  uint32_t unsureFrom = kNoPosition;
  // Cache entries of this epoch are trusted without a definition check.
  // It moves on whenever frees may have gone unseen.
  uint32_t epoch = 1;
  bool watched = false;    // a watch was put on a hooked state's allocator
  bool unwatched = false;  // some hooked state's frees are not seen (for good)
};

// Built on first use (main thread only), never freed: a coroutine's
// inherited hook may still run while the process exits. A plain pointer,
// not a guarded static: every hook event reads it several times.
constinit HookState* gHooks = nullptr;
inline HookState& Hooks() {
  if (__builtin_expect(gHooks == nullptr, 0)) gHooks = new HookState;
  return *gHooks;
}

void NextEpoch(HookState& h) {
  if (++h.epoch == 0) h.epoch = 1;
}

// The game's allocator behind each watch; plain data, never freed (a
// universe may outlive the session, and a state its watch).
struct AllocWatch {
  Api::Alloc original;
  void* ud;
};
constexpr int kMaxWatches = 32;
AllocWatch gWatches[kMaxWatches];
int gWatchCount = 0;
// A free seen on a thread other than the main thread, whose hook state is
// the main thread's alone: the next lookup trusts nothing it knew.
constinit std::atomic<bool> gForeignFree{false};

void NoteFree(void* block) {
  HookState* h = gHooks;
  if (h == nullptr) return;
  const uint32_t main = Session().mainThreadId.load(std::memory_order_relaxed);
  if (main == 0 || platform::CurrentThreadId() != main) {
    gForeignFree.store(true, std::memory_order_relaxed);
    return;
  }
  if (CacheEntry* e = h->cache.Find(reinterpret_cast<uintptr_t>(block))) e->epoch = 0;
}

void* WatchingAlloc(void* ud, void* block, size_t oldSize, size_t newSize) {
  const AllocWatch* w = static_cast<const AllocWatch*>(ud);
  if (newSize == 0 && block != nullptr) NoteFree(block);
  return w->original(w->ud, block, oldSize, newSize);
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
  if (gForeignFree.load(std::memory_order_relaxed)) {
    gForeignFree.store(false, std::memory_order_relaxed);
    NextEpoch(h);
  }
  const bool watched = h.watched && !h.unwatched;
  uintptr_t fn = 0;
  const char* source = nullptr;
  int32_t line = -1;
  CacheEntry* e = nullptr;
  if (watched) {
    // The definition is read only for an entry not trusted.
    if (b.api.getinfo(L, "f", ar) != 0) {
      fn = reinterpret_cast<uintptr_t>(b.api.topointer(L, -1));
      b.api.settop(L, -2);
    }
    if (function != nullptr) *function = fn;
    e = h.cache.Find(fn);
    if (e != nullptr && e->epoch == h.epoch) return e->record;
    if (b.api.getinfo(L, "S", ar) != 0) {
      source = Source(l, ar);
      line = LineDefined(l, ar);
    }
  } else {
    if (b.api.getinfo(L, "fS", ar) != 0) {
      fn = reinterpret_cast<uintptr_t>(b.api.topointer(L, -1));
      b.api.settop(L, -2);
      source = Source(l, ar);
      line = LineDefined(l, ar);
    }
    if (function != nullptr) *function = fn;
    e = h.cache.Find(fn);
  }
  const uint32_t epoch = watched ? h.epoch : 0;
  if (e != nullptr && e->source == source && e->lineDefined == line) {
    e->epoch = epoch;
    return e->record;
  }
  FunctionRecord* record = Decide(b, l, L, ar);
  if (e == nullptr) e = h.cache.Insert(fn);
  e->source = source;
  e->lineDefined = line;
  e->epoch = epoch;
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
  if (h.scale.frequency == 0) {
    SetTickScale(h.scale, EnsureCounterFrequency());
    h.microTicks = (h.scale.frequency + 999999) / 1000000;
  }
  const int64_t ticks = platform::ReadCounter() - Session().sampleClock;
  // Most intervals between events are shorter than a microsecond: below
  // ceil(frequency / 1,000,000) ticks none is whole, and all is carried.
  if (ticks >= 0 && ticks < h.microTicks) {
    h.leftoverTicks = ticks;
    return 0;
  }
  return uint32_t(ScaleTicksToMicros(h.scale, ticks, &h.leftoverTicks));
}

// The clock restarts after the hook's own work, carrying the leftover.
void ResetClock(int32_t mode) {
  if (mode == kModeCallTree) Session().sampleClock = platform::ReadCounter() - Hooks().leftoverTicks;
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
  if (L == nullptr || ar == nullptr) return kModeOff;
  // The session's main thread test, inlined: this runs at every event.
  // It comes first: the hook state is the main thread's.
  const uint32_t main = Session().mainThreadId.load(std::memory_order_relaxed);
  if (main != 0 && platform::CurrentThreadId() != main) return kModeOff;
  if (!Hooks().live) return kModeOff;
  const ModuleState& m = Module();
  return m.binding.bound ? m.mode : kModeOff;
}

// 1-based position in the token stack of the nearest profiled caller of
// the function being called; 0 when the main state has none on its stack
// (what is open was left when an error unwound it all), n + 1 when the
// caller was never entered here (nothing to pop then). A coroutine's first
// function has no caller on its own stack: it nests under what resumed it.
uint32_t PositionOf(const DebugLayout& l, const void* ar) { return uint32_t(Frame(l, ar)) & 0xFFFF; }

size_t CallerPosition(const Binding& b, const DebugLayout& l, State* L) {
  HookState& h = Hooks();
  const size_t n = h.tokens.size();
  // Filled by lua_getstack (the frame) and lua_getinfo (what is asked).
  OwnDebug own;
  if (b.api.getstack(L, 1, own.bytes) == 0) return L == Module().mainState ? 0 : n + 1;
  // Usually the caller is the function entered last, kept from its call:
  // its frame is where that function's was, on the same state, and no call
  // has been made at or below that frame since, so no other function can
  // have taken it.
  Token& top = h.tokens.back();
  const uint32_t at = PositionOf(l, own.bytes);
  if (top.state == L && top.position == at && at < h.unsureFrom) return n;
  // Else the same object, which cannot have died while it runs.
  if (b.api.getinfo(L, "f", own.bytes) != 0) {
    const uintptr_t fn = reinterpret_cast<uintptr_t>(b.api.topointer(L, -1));
    b.api.settop(L, -2);
    if (fn != 0 && fn == top.function) {
      // A tail call moved it, or it ran before its position was known.
      top.state = L;
      top.position = at;
      return n;
    }
  }
  for (int level = 1; level <= kMaxCallerWalk; ++level) {
    if (level > 1 && b.api.getstack(L, level, own.bytes) == 0) return L == Module().mainState ? 0 : n + 1;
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
      // Usually the function entered last returns: from its frame, as the
      // caller check knows it.
      const Token& top = h.tokens.back();
      if (top.state == L && top.position == PositionOf(l, ar) && top.position < h.unsureFrom) {
        key = top.key;
        function = top.function;
      } else if (b.api.getinfo(L, "f", ar) != 0) {
        // Else the same object, which cannot have died while it ran.
        function = reinterpret_cast<uintptr_t>(b.api.topointer(L, -1));
        b.api.settop(L, -2);
      }
      if (function != 0 && function == h.tokens.back().function) key = h.tokens.back().key;
    }
    if (key == 0) {
      rec = Lookup(b, l, L, ar, &function);
      if (rec == nullptr || (key = KeyOf(rec)) == 0) {
        // A call that opens no token may take the frame of one left
        // without a return.
        if (event == kEventCall) h.unsureFrom = std::min(h.unsureFrom, PositionOf(l, ar));
        return;
      }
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
      h.tokens.push_back({key, function, L, PositionOf(l, ar)});
      h.unsureFrom = kNoPosition;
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

inline void PushMarker(HookState& h, Marker m) {
  if (__builtin_expect(h.markerCount == h.markers.size(), 0)) h.markers.resize(std::max<size_t>(64, 2 * h.markerCount));
  h.markers[h.markerCount++] = m;
}

// The markers from the nearest one of frame up are left: the functions
// they entered have ended or been replaced. The time since the last event
// was spent in the innermost, which the first leave takes. True when a
// node was left.
bool LeaveFrame(const Binding& b, State* L, int32_t mode, uintptr_t frame, uint32_t elapsed) {
  HookState& h = Hooks();
  size_t at = h.markerCount;
  while (at > 0) {
    const Marker& m = h.markers[at - 1];
    if (m.frame == frame) break;
    --at;
  }
  if (at == 0) return false;
  bool left = false;
  while (h.markerCount >= at) {
    const uint32_t kind = h.markers[--h.markerCount].kind;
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
        if (h.markerCount != 0) frame = h.markers[h.markerCount - 1].frame;
      }
      if (LeaveFrame(b, L, mode, frame, elapsed)) left = true, elapsed = 0;
    }
    FunctionRecord* rec = Lookup(b, l, L, ar);
    const NameKey key = rec != nullptr ? KeyOf(rec) : 0;
    if (key == 0) {
      PushMarker(h, {kNotProfiled, frame});
      if (left) ResetClock(mode);
      return;
    }
    PushMarker(h, {kEntered, frame});
    Enter(b, L, mode, rec, key, elapsed);
    ResetClock(mode);
  } catch (...) {
    CountDrop(DropCause::kException);
  }
}

}  // namespace

Hook HookFor(int32_t version) { return version >= k52 ? MarkerHook : StackMatchingHook; }

void SetHooksLive(bool live) {
  HookState& h = Hooks();
  // Frees while the hooks were off were not looked at.
  if (live && !h.live) NextEpoch(h);
  h.live = live;
}

void WatchFrees(State* L) {
  HookState& h = Hooks();
  const Api& a = Module().binding.api;
  if (L == nullptr) return;
  void* ud = nullptr;
  const Api::Alloc current = a.getallocf != nullptr && a.setallocf != nullptr ? a.getallocf(L, &ud) : nullptr;
  if (current == WatchingAlloc) {
    h.watched = true;
    return;
  }
  // A universe watched before, in an earlier run, takes its watch again.
  AllocWatch* w = nullptr;
  for (int i = 0; i < gWatchCount && w == nullptr; ++i) {
    if (gWatches[i].original == current && gWatches[i].ud == ud) w = &gWatches[i];
  }
  if (w == nullptr && current != nullptr && gWatchCount < kMaxWatches) {
    w = &gWatches[gWatchCount++];
    *w = {current, ud};
  }
  if (w == nullptr) {
    h.unwatched = true;
    return;
  }
  // Frees before now were not looked at.
  NextEpoch(h);
  a.setallocf(L, WatchingAlloc, w);
  h.watched = true;
}

void UnwatchFrees(State* L) {
  const Api& a = Module().binding.api;
  if (L == nullptr || a.getallocf == nullptr || a.setallocf == nullptr) return;
  void* ud = nullptr;
  if (a.getallocf(L, &ud) != WatchingAlloc) return;
  const AllocWatch* w = static_cast<const AllocWatch*>(ud);
  a.setallocf(L, w->original, w->ud);
}

void ResetHooksForTesting() {
  // In place: a hook event never finds the pointer null once it was set.
  if (gHooks != nullptr) *gHooks = HookState();
  gWatchCount = 0;
  gForeignFree.store(false);
}

void ResetHookStacksForFrame(State* mainState) {
  HookState& h = Hooks();
  h.tokens.clear();
  h.unsureFrom = kNoPosition;
  const Binding& b = Module().binding;
  // A game that puts its own allocator in place of the watch hides frees.
  if (h.watched && mainState != nullptr && b.api.getallocf != nullptr) {
    void* ud = nullptr;
    if (b.api.getallocf(mainState, &ud) != WatchingAlloc) h.unwatched = true;
  }
  if (h.markerCount == 0 || mainState == nullptr || b.api.getstack == nullptr) return;
  OwnDebug own;
  if (b.api.getstack(mainState, 0, own.bytes) == 0) h.markerCount = 0;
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
size_t MarkerStackDepth() { return Hooks().markerCount; }


}  // namespace zym::lua
