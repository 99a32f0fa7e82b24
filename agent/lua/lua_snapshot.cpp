#include "agent/lua/lua_snapshot.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include "agent/base/background_writer.h"
#include "agent/base/boundary.h"
#include "agent/base/session.h"
#include "agent/lua/lua_snapshot_names.h"
#include "agent/lua/lua_snapshot_record.h"
#include "agent/lua/lua_state.h"

namespace zym::lua {
namespace {

enum : int { kTNil = 0, kTBoolean = 1, kTNumber = 3, kTString = 4, kTTable = 5, kTFunction = 6, kTUserdata = 7,
             kTThread = 8 };
constexpr int kRegistry51 = -10000;
constexpr int kRegistry52 = -1001000;
constexpr int kGcCollect = 2;

using CFunction = int (*)(State*);

// The walk's view of the bound library. Functions whose result differs
// between versions and is not needed are declared without one.
struct WalkApi {
  int (*type)(State*, int) = nullptr;
  const char* (*typeName)(State*, int) = nullptr;
  const void* (*topointer)(State*, int) = nullptr;
  void (*settop)(State*, int) = nullptr;
  int (*gettop)(State*) = nullptr;
  int (*checkstack)(State*, int) = nullptr;
  void (*pushvalue)(State*, int) = nullptr;
  void (*pushnil)(State*) = nullptr;
  int (*next)(State*, int) = nullptr;
  int (*getmetatable)(State*, int) = nullptr;
  void (*pushlstring)(State*, const char*, size_t) = nullptr;
  void (*rawget)(State*, int) = nullptr;
  int (*isstring)(State*, int) = nullptr;
  const char* (*tolstring)(State*, int, size_t*) = nullptr;
  int (*toboolean)(State*, int) = nullptr;
  double (*tonumber)(State*, int) = nullptr;         // 5.1
  double (*tonumberx)(State*, int, int*) = nullptr;  // 5.2 on
  const char* (*getupvalue)(State*, int, int) = nullptr;
  void (*getfenv)(State*, int) = nullptr;           // 5.1: environments and user values
  void (*getuservalue)(State*, int) = nullptr;      // 5.2, 5.3
  int (*getiuservalue)(State*, int, int) = nullptr;  // 5.4
  State* (*tothread)(State*, int) = nullptr;
  void* (*touserdata)(State*, int) = nullptr;
  size_t (*rawlen)(State*, int) = nullptr;
  void (*pushcclosure)(State*, CFunction, int) = nullptr;
  int (*pcall)(State*, int, int, int) = nullptr;                          // 5.1
  int (*pcallk)(State*, int, int, int, intptr_t, const void*) = nullptr;  // 5.2 on
};

template <class T>
void Get(T& slot, Fn fn) {
  slot = reinterpret_cast<T>(Resolved(fn));
}

// False when a function every walk needs is missing.
bool BindWalkApi(int32_t version, WalkApi* a) {
  Get(a->type, Fn::kType);
  Get(a->typeName, Fn::kTypename);
  Get(a->topointer, Fn::kTopointer);
  Get(a->settop, Fn::kSettop);
  Get(a->gettop, Fn::kGettop);
  Get(a->checkstack, Fn::kCheckstackNoError);
  Get(a->pushvalue, Fn::kPushvalue);
  Get(a->pushnil, Fn::kPushnil);
  Get(a->next, Fn::kNext);
  Get(a->getmetatable, Fn::kGetmetatable);
  Get(a->pushlstring, Fn::kPushlstring);
  Get(a->rawget, Fn::kRawget);
  Get(a->isstring, Fn::kIsstring);
  Get(a->tolstring, Fn::kTolstring);
  Get(a->toboolean, Fn::kToboolean);
  Get(a->getupvalue, Fn::kGetupvalue);
  Get(a->tothread, Fn::kTothread);
  Get(a->touserdata, Fn::kTouserdata);
  Get(a->pushcclosure, Fn::kPushcclosure);
  Get(a->rawlen, Resolved(Fn::kObjlen) != nullptr ? Fn::kObjlen : Fn::kRawlen);
  if (version == k51) {
    Get(a->tonumber, Fn::kTonumber);
    Get(a->getfenv, Fn::kGetfenv);
    Get(a->pcall, Fn::kPcall);
  } else {
    Get(a->tonumberx, Fn::kTonumberx);
    Get(a->pcallk, Fn::kPcallk);
    if (version == k54) {
      Get(a->getiuservalue, Fn::kGetiuservalue);
    } else {
      Get(a->getuservalue, Fn::kGetuservalue);
    }
  }
  return a->type && a->typeName && a->topointer && a->settop && a->gettop && a->checkstack && a->pushvalue &&
         a->pushnil && a->next && a->getmetatable && a->tolstring && a->toboolean && (a->tonumber || a->tonumberx);
}

bool IsObject(int type) { return type == kTTable || type == kTFunction || type == kTUserdata || type == kTThread; }

int KindOf(int type) {
  switch (type) {
    case kTTable: return kTableKind;
    case kTFunction: return kFunctionKind;
    case kTThread: return kThreadKind;
    default: return kUserdataKind;
  }
}

uint32_t IdOf(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

std::atomic<JudgeDestroyedCallback> gJudge{nullptr};

// The judge's one call, made from inside a protected call on the main
// state; nothing here may need unwinding, as a Lua error jumps over it.
struct JudgeCall {
  JudgeDestroyedCallback judge;
  State* L;
  int32_t value;
  bool destroyed;
};
JudgeCall gJudgeCall;

int JudgeTrampoline(State*) {
  gJudgeCall.destroyed = gJudgeCall.judge(gJudgeCall.L, gJudgeCall.value) != 0;
  return 0;
}

// How the name of a reference is made, once the value is known to be an
// object: most values are not, and their names are never built.
struct NameRef {
  enum Kind : uint8_t { kFixed, kKey, kUpvalue, kSlot } kind = kFixed;
  FixedName fixed = FixedName::kRegistry;
  const char* text = nullptr;
  int slot = 0;
  static NameRef Fixed(FixedName f) {
    NameRef n;
    n.fixed = f;
    return n;
  }
  // The key sits just below the value on the stack.
  static NameRef Key() {
    NameRef n;
    n.kind = kKey;
    return n;
  }
  static NameRef Upvalue(const char* name) {
    NameRef n;
    n.kind = kUpvalue;
    n.text = name;
    return n;
  }
  static NameRef Slot(int i) {
    NameRef n;
    n.kind = kSlot;
    n.slot = i;
    return n;
  }
};

enum class Step : uint8_t {
  kTableMeta, kTableStart, kTableNext, kTableKey, kFunctionEnv, kFunctionUpvalue, kThreadSlot, kUserdataMeta,
  kUserdataValue, kPopObject,
};

// One object being walked: it sits at the top of S's stack (below its
// own key and value while a table is iterated) until its frame ends.
struct Frame {
  State* S;
  State* co;  // a coroutine whose stack is walked
  uint32_t id;
  int index;  // the next upvalue or stack slot
  int count;  // the coroutine's stack size when its walk began
  Step step;
  bool weakKeys;
  bool weakValues;
  // A table's iteration has its slots reserved; a child's walk that had
  // frames of its own may have run code that resized the stack.
  bool reserved;
};

// The walk, iterative: an explicit stack of frames instead of one native
// call per nesting level, so neither a long chain of objects nor a chain
// of coroutines can exhaust the native stack. Each Lua stack holds what
// the recursive form would (a table, its key and value per level), and a
// value met above kMaxWalkSlots is dropped, which bounds every state's
// stack.
class Walker {
 public:
  Walker(const WalkApi& a, int32_t version, bool detailed, FILE* nameMap)
      : a_(a), version_(version), detailed_(detailed), nameMap_(nameMap), judge_(gJudge.load()) {}

  // Walks everything L reaches from its registry. Runs inside a protected
  // call on L.
  void Run(State* L) {
    root_ = L;
    if (detailed_ && judge_ != nullptr && a_.pushcclosure != nullptr && (a_.pcall || a_.pcallk) && Reserve(L, 1)) {
      a_.pushcclosure(L, JudgeTrampoline, 0);
      trampoline_ = a_.gettop(L);
    }
    if (!Reserve(L, 1)) return;
    a_.pushvalue(L, version_ == k51 ? kRegistry51 : kRegistry52);
    AsTable(L, 0, NameRef::Fixed(FixedName::kRegistry));
    while (!frames_.empty()) Advance();
  }

  // After a walk that did not end: the coroutines' stacks back to what
  // they held (the main state's is restored by the caller).
  void RestoreCoroutines() {
    for (auto f = frames_.rbegin(); f != frames_.rend(); ++f) {
      if (f->co != nullptr) a_.settop(f->co, f->count);
    }
    frames_.clear();
  }

 private:
  bool Reserve(State* S, int n) { return a_.checkstack(S, n) != 0; }
  void Pop(State* S) { a_.settop(S, -2); }
  void End(State* S) {
    Pop(S);
    frames_.pop_back();
  }

  // Walk value: the value at the top of S, of the given type, popped when
  // its walk is done. Every step reserves the slots of its own pushes, so
  // no blanket reservation is made here.
  void Value(State* S, int type, uint32_t holder, const NameRef& name) {
    if (a_.gettop(S) > kMaxWalkSlots || !IsObject(type)) {
      Pop(S);
      return;
    }
    Object(S, type, holder, name);
  }

  // Walk table, for what can only be a table (registry, metatables, user
  // values): no stack checks of its own.
  void AsTable(State* S, uint32_t holder, const NameRef& name) {
    if (a_.type(S, -1) != kTTable) {
      Pop(S);
      return;
    }
    Object(S, kTTable, holder, name);
  }

  void Object(State* S, int type, uint32_t holder, const NameRef& name) {
    uint32_t id = 0;
    if (!Mark(S, type, holder, name, &id)) return;
    Frame f{S, nullptr, id, 1, 0, Step::kTableMeta, false, false, false};
    if (type == kTFunction) f.step = version_ == k51 ? Step::kFunctionEnv : Step::kFunctionUpvalue;
    if (type == kTUserdata) f.step = Step::kUserdataMeta;
    if (type == kTThread) {
      State* co = a_.tothread != nullptr ? a_.tothread(S, -1) : nullptr;
      // The state being walked is recorded, its stack is not: it holds the
      // walk itself.
      if (co == nullptr || co == S || co == root_) {
        Pop(S);
        return;
      }
      f.co = co;
      f.count = a_.gettop(co);
      f.step = Step::kThreadSlot;
    }
    frames_.push_back(f);
  }

  // Mark: false (value popped) when the object is not walked now.
  bool Mark(State* S, int type, uint32_t holder, const NameRef& name, uint32_t* out) {
    const void* address = a_.topointer(S, -1);
    if (address == nullptr) {
      Pop(S);
      return false;
    }
    const uint32_t id = IdOf(address);
    const int kind = KindOf(type);
    if (!detailed_) {
      CountRecord& c = Counts();
      ++c.counts[kind];
      if (!c.visited.Insert(reinterpret_cast<uintptr_t>(address))) {
        Pop(S);
        return false;
      }
      *out = id;
      return true;
    }
    DetailedRecord& d = Detailed();
    d.references.push_back({id, holder, NameId(S, name)});
    if (!d.visited.Insert(reinterpret_cast<uintptr_t>(address))) {
      Pop(S);
      return false;
    }
    d.kinds[kind].push_back(id);
    *out = id;
    return true;
  }

  uint32_t NameId(State* S, const NameRef& name) {
    switch (name.kind) {
      case NameRef::kFixed:
        return FixedNameId(name.fixed, nameMap_);
      case NameRef::kUpvalue:
        if (name.text == nullptr || name.text[0] == '\0') return FixedNameId(FixedName::kUpvalue, nameMap_);
        return InternName(std::string_view(name.text, strnlen(name.text, kNameBufferSize)), nameMap_);
      case NameRef::kSlot:
        return SlotNameId(name.slot, nameMap_);
      case NameRef::kKey:
        break;
    }
    const int type = a_.type(S, -2);
    switch (type) {
      case kTNil:
        return FixedNameId(FixedName::kNil, nameMap_);
      case kTBoolean:
        return FixedNameId(a_.toboolean(S, -2) ? FixedName::kTrue : FixedName::kFalse, nameMap_);
      case kTNumber:
        return NumberNameId(a_.tonumber != nullptr ? a_.tonumber(S, -2) : a_.tonumberx(S, -2, nullptr), nameMap_);
      case kTString: {
        size_t n = 0;
        const char* text = a_.tolstring(S, -2, &n);
        return InternName(text != nullptr ? std::string_view(text, n) : std::string_view(), nameMap_);
      }
      default:
        return AddressNameId(a_.typeName(S, type), a_.topointer(S, -2), nameMap_);
    }
  }

  // One step of the frame at the top. A step that starts a child's walk
  // sets the frame's next step first: the child may push a frame of its
  // own, after which this one is not touched again.
  void Advance() {
    Frame& f = frames_.back();
    State* S = f.S;
    const uint32_t id = f.id;
    switch (f.step) {
      case Step::kTableMeta:
        // The metatable and its mode, then nil and lua_next's two slots.
        if (!Reserve(S, 4)) {
          End(S);
          return;
        }
        if (a_.getmetatable(S, -1) == 0) {
          a_.pushnil(S);
          f.step = Step::kTableNext;
          f.reserved = true;
          return;
        }
        f.step = Step::kTableStart;
        if (a_.pushlstring != nullptr && a_.rawget != nullptr && a_.isstring != nullptr) {
          a_.pushlstring(S, "__mode", 6);
          a_.rawget(S, -2);
          if (a_.isstring(S, -1)) {
            const char* mode = a_.tolstring(S, -1, nullptr);
            if (mode != nullptr) {
              f.weakKeys = std::strchr(mode, 'k') != nullptr;
              f.weakValues = std::strchr(mode, 'v') != nullptr;
            }
          }
          Pop(S);
        }
        AsTable(S, id, NameRef::Fixed(FixedName::kMetatable));
        return;
      case Step::kTableStart:
        f.step = Step::kTableNext;
        if (!Reserve(S, 3)) {
          End(S);
          return;
        }
        f.reserved = true;
        a_.pushnil(S);
        return;
      case Step::kTableNext:
      case Step::kTableKey:
        Iterate(frames_.size() - 1);
        return;
      case Step::kFunctionEnv:
        f.step = Step::kFunctionUpvalue;
        if (a_.getfenv == nullptr || !Reserve(S, 1)) return;
        a_.getfenv(S, -1);
        Value(S, a_.type(S, -1), id, NameRef::Fixed(FixedName::kEnvironment));
        return;
      case Step::kFunctionUpvalue:
        Upvalues(frames_.size() - 1);
        return;
      case Step::kThreadSlot: {
        State* co = f.co;
        if (f.index > f.count || !Reserve(co, 1)) {
          End(S);
          return;
        }
        const int slot = f.index++;
        a_.pushvalue(co, slot);
        Value(co, a_.type(co, -1), id, NameRef::Slot(slot));
        return;
      }
      case Step::kUserdataMeta:
        f.step = Step::kUserdataValue;
        if (detailed_) CheckDestroyed(S, id);
        if (!Reserve(S, 1) || a_.getmetatable(S, -1) == 0) return;
        AsTable(S, id, NameRef::Fixed(FixedName::kMetatable));
        return;
      case Step::kUserdataValue:
        f.step = Step::kPopObject;
        if (!PushUserValue(S)) {
          End(S);
          return;
        }
        if (a_.type(S, -1) != kTTable) {
          Pop(S);
          End(S);
          return;
        }
        AsTable(S, id, NameRef::Fixed(FixedName::kUservalue));
        return;
      case Step::kPopObject:
        End(S);
        return;
    }
  }

  // The pairs of the table of frame index, until one leads to an object
  // with frames of its own (its walk goes first) or the table ends. Such a
  // walk may have run code that resized the stack, so the reservation
  // ends with it.
  void Iterate(size_t index) {
    State* S = frames_[index].S;
    const uint32_t id = frames_[index].id;
    for (;;) {
      Frame& f = frames_[index];
      if (f.step == Step::kTableKey) {
        f.step = Step::kTableNext;
        const int type = f.weakKeys ? kTNil : a_.type(S, -1);
        if (IsObject(type) && (f.reserved || Reserve(S, 1))) {
          a_.pushvalue(S, -1);
          if (Child(index, [&] { Value(S, type, id, NameRef::Fixed(FixedName::kKey)); })) return;
        }
      }
      // lua_next adds one slot, and an object key's copy one more.
      if (!f.reserved && !Reserve(S, 2)) {
        Pop(S);
        End(S);
        return;
      }
      f.reserved = true;
      if (a_.next(S, -2) == 0) {
        End(S);
        return;
      }
      f.step = Step::kTableKey;
      const int type = f.weakValues ? kTNil : a_.type(S, -1);
      if (!IsObject(type)) {
        Pop(S);
        continue;
      }
      if (Child(index, [&] { Value(S, type, id, NameRef::Key()); })) return;
    }
  }

  // The upvalues of the function of frame index, in the same way.
  void Upvalues(size_t index) {
    State* S = frames_[index].S;
    const uint32_t id = frames_[index].id;
    for (;;) {
      Frame& f = frames_[index];
      if (a_.getupvalue == nullptr || (!f.reserved && !Reserve(S, 1))) {
        End(S);
        return;
      }
      f.reserved = true;
      const char* name = a_.getupvalue(S, -1, f.index);
      if (name == nullptr) {
        End(S);
        return;
      }
      ++f.index;
      if (Child(index, [&] { Value(S, a_.type(S, -1), id, NameRef::Upvalue(name)); })) return;
    }
  }

  // Runs walk, which starts a child's walk from the frame at index; true
  // when the child got frames of its own, which end that frame's
  // reservation.
  template <class F>
  bool Child(size_t index, F&& walk) {
    walk();
    if (frames_.size() == index + 1) return false;
    frames_[index].reserved = false;
    return true;
  }

  bool PushUserValue(State* S) {
    if (!Reserve(S, 1)) return false;
    if (a_.getiuservalue != nullptr) {
      a_.getiuservalue(S, -1, 1);
    } else if (a_.getuservalue != nullptr) {
      a_.getuservalue(S, -1);
    } else if (a_.getfenv != nullptr) {
      a_.getfenv(S, -1);
    } else {
      return false;
    }
    return true;
  }

  // The userdata at the top of S stands for an engine object when its
  // block starts with the object's 32-bit id and it has a metatable; the
  // judge says whether that object is gone. A block too short to hold an
  // id is never judged.
  void CheckDestroyed(State* S, uint32_t id) {
    if (trampoline_ == 0 || a_.touserdata == nullptr || a_.rawlen == nullptr) return;
    const int top = a_.gettop(S);
    if (!Reserve(S, 1) || a_.getmetatable(S, -1) == 0) return;
    int32_t value = 0;
    bool judged = false;
    if (a_.type(S, -1) == kTTable) {
      const void* block = a_.touserdata(S, -2);
      if (block != nullptr && a_.rawlen(S, -2) >= sizeof value) {
        std::memcpy(&value, block, sizeof value);
        judged = true;
      }
    }
    a_.settop(S, top);
    if (!judged || !Judge(value)) return;
    if (!Reserve(S, 1) || a_.getmetatable(S, -1) == 0) return;
    const uint32_t metatable = IdOf(a_.topointer(S, -1));
    a_.settop(S, top);
    Detailed().destroyed[metatable].push_back(id);
  }

  // The judge is given the main state, whichever stack the userdata was
  // found on: a coroutine's state cannot take a call or an error while it
  // is suspended. An error it raises ends only its own call.
  bool Judge(int32_t value) {
    State* L = root_;
    const int top = a_.gettop(L);
    if (!Reserve(L, 1)) return false;
    a_.pushvalue(L, trampoline_);
    gJudgeCall = {judge_, L, value, false};
    const int status = a_.pcall != nullptr ? a_.pcall(L, 0, 0, 0) : a_.pcallk(L, 0, 0, 0, 0, nullptr);
    a_.settop(L, top);
    return status == 0 && gJudgeCall.destroyed;
  }

  const WalkApi& a_;
  const int32_t version_;
  const bool detailed_;
  FILE* const nameMap_;
  const JudgeDestroyedCallback judge_;
  State* root_ = nullptr;
  int trampoline_ = 0;  // the judge's trampoline on the main state's stack
  std::vector<Frame> frames_;
};

struct ProtectedWalk {
  const WalkApi* api;
  const Binding* binding;
  Walker* walker;
  bool detailed;
  bool failed;
};
ProtectedWalk gWalk;

// The walk as a C function under lua_pcall: a Lua error raised anywhere in
// it (the full collection's finalizers, a table changed under lua_next)
// ends the snapshot, not the game. No C++ exception may cross Lua's
// frames, so ours are caught here; Lua's own pass through untouched.
int WalkProtected(State* L) {
  try {
    if (gWalk.detailed) Gc(*gWalk.binding, L, kGcCollect, 0);
    gWalk.walker->Run(L);
  } catch (const std::exception&) {
    gWalk.failed = true;
  }
  return 0;
}

struct DetailedFiles {
  FILE* objects;
  FILE* destroyed;
  FILE* relations;
  int32_t frame;
};

// On the snapshots lane: the detailed record is sorted, formatted and
// written there, and left alone by the main thread until it is done.
void RunDetailedWrite(const WriterTask& task) {
  const DetailedFiles files = TaskArgs<DetailedFiles>(task);
  WriteDetailed(files.objects, files.destroyed, files.relations, files.frame);
  if (files.objects != nullptr) std::fflush(files.objects);
}

}  // namespace

void WaitForSnapshotFiles() { WaitForWriter(WriterLane::kSnapshots); }

void SetJudgeDestroyedCallback(JudgeDestroyedCallback callback) { gJudge.store(callback); }

void TakeSnapshot() {
  ModuleState& m = Module();
  State* L = m.mainState;
  // A judge that asks for a snapshot of its own gets none: the walk's
  // records are in use.
  static bool walking = false;
  if (walking || m.typeIdMap == nullptr || m.nameIdMap == nullptr || !m.binding.bound || L == nullptr) return;
  // A coroutine suspended in a yield, or ended by an error, takes no call.
  if (!Runnable(m.binding, L)) {
    CountDrop(DropCause::kLuaStateNotRunnable);
    return;
  }
  // The last detailed snapshot's record and files may still be in use.
  WaitForSnapshotFiles();
  struct Busy {
    Busy() { walking = true; }
    ~Busy() { walking = false; }
  } busy;
  WalkApi api;
  if (!BindWalkApi(m.binding.version, &api) || api.pushcclosure == nullptr || (!api.pcall && !api.pcallk)) return;
  const bool detailed = m.detailedSnapshot;
  if (detailed) {
    ResetDetailed();
  } else {
    ResetCounts();
  }
  Walker walker(api, m.binding.version, detailed, m.nameIdMap);
  gWalk = {&api, &m.binding, &walker, detailed, false};
  const int top = api.gettop(L);
  if (!api.checkstack(L, 1)) return;
  api.pushcclosure(L, WalkProtected, 0);
  const int status = api.pcall != nullptr ? api.pcall(L, 0, 0, 0) : api.pcallk(L, 0, 0, 0, 0, nullptr);
  api.settop(L, top);
  WriteNewNames();
  if (status != 0 || gWalk.failed) {
    walker.RestoreCoroutines();
    CountDrop(status != 0 ? DropCause::kLuaError : DropCause::kException);
    return;
  }
  const int32_t frame = Session().lastFrameIndex.load(std::memory_order_relaxed);
  if (detailed) {
    PostToWriter(WriterLane::kSnapshots,
                 MakeWriterTask(RunDetailedWrite, DetailedFiles{m.objectFile, m.destroyedFile, m.relationsFile, frame}));
  } else {
    WriteCounts(m.objectFile, frame);
    if (m.objectFile != nullptr) std::fflush(m.objectFile);
  }
  for (FILE* f : {m.typeIdMap, m.nameIdMap}) {
    if (f != nullptr) std::fflush(f);
  }
}

}  // namespace zym::lua
