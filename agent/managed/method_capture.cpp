#include "agent/managed/method_capture.h"

#include <atomic>
#include <cstring>

#include "agent/calltree/call_node.h"
#include "agent/calltree/flat_key_set.h"
#include "agent/calltree/sample_stack.h"
#include "agent/base/session.h"
#include "agent/base/boundary.h"
#include "agent/managed/mono_backend.h"
#include "agent/managed/runtime_backend.h"
#include "agent/managed/runtime_binding.h"
#include "agent/calltree/tree_writer.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

std::atomic<uint32_t> gCpuSubMode{0};

// Main thread only: the nesting depth of method enters and, per depth,
// whether that enter was left out so that its leave is too.
constexpr uint32_t kSkipFlags = 50000;
uint32_t gMethodDepth = 0;
bool gSkipAt[kSkipFlags];

// The kit's methods: filled on the main thread by the warm-up, read there
// on every enter.
FlatKeySet& SdkMethods() {
  static auto* methods = new FlatKeySet;
  return *methods;
}

inline bool OnCaptureThread() {
  return platform::CurrentThreadId() == Session().mainThreadId.load(std::memory_order_relaxed);
}

inline bool IsWrapper(uint64_t method) {
  return Session().wrapperSkipping && method != 0 && IsWrapperKey(uint32_t(method));
}

// Left out of capture in sub-modes 0 to 2: the kit's methods and runtime
// wrappers.
inline bool Excluded(uint64_t method) { return SdkMethods().Has(method) || IsWrapper(method); }

// The push of a recorded method. A node's very first push (no snapshot yet,
// one call) names its method here, on the main thread, where the runtime
// may be called: the writer, on a thread of the agent's own, must not.
inline void PushMethod(uint64_t method) {
  SamplePush(method, kKindMethod);
  const CallNode* n = CurrentSampleNode();
  if (n != nullptr && n->snapshot == nullptr && n->key == method && n->live->count1 == 1) NoteMethodName(method);
}

}  // namespace

void ResetMethodDepth() { gMethodDepth = 0; }

void SetCpuSubMode(uint32_t subMode) { gCpuSubMode.store(subMode, std::memory_order_relaxed); }
uint32_t CpuSubMode() { return gCpuSubMode.load(std::memory_order_relaxed); }

bool IsSdkMethod(uint64_t method) { return SdkMethods().Has(method); }

void AddSdkMethod(uint64_t method) {
  try {
    SdkMethods().Add(method);
  } catch (...) {
    // The method is then recorded like the game's.
    CountDrop(DropCause::kException);
  }
}

void SdkMethodCollector(void*, RtMethod* method) {
  if (OnCaptureThread()) AddSdkMethod(uint64_t(uintptr_t(method)));
}

// With depth bookkeeping (sub-modes 0 and 1) whether a method is left out
// is decided at its enter and remembered for its leave, so that the leave
// follows its enter even when a wrapper name is learnt in between.
void MethodEnter(void*, RtMethod* m) {
  if (!OnCaptureThread()) return;
  const uint64_t method = uint64_t(uintptr_t(m));
  if (!EnterLeaveModeFlag()) {
    PushMethod(method);
    return;
  }
  const uint32_t sub = gCpuSubMode.load(std::memory_order_relaxed);
  if (sub == 2) {
    if (!Excluded(method)) PushMethod(method);
    return;
  }
  const uint32_t d = ++gMethodDepth;
  // Past the flags' end nothing can be remembered: such enters are left
  // out, and so are their leaves.
  if (d >= kSkipFlags) return;
  const bool skip = (sub == 0 && d > 3) || Excluded(method);
  gSkipAt[d] = skip;
  if (!skip) PushMethod(method);
}

void MethodLeave(void*, RtMethod* m) {
  if (!OnCaptureThread()) return;
  if (!EnterLeaveModeFlag()) {
    SamplePop(kKindMethod);
    return;
  }
  const uint32_t sub = gCpuSubMode.load(std::memory_order_relaxed);
  if (sub == 2) {
    if (!Excluded(uint64_t(uintptr_t(m)))) SamplePop(kKindMethod);
    return;
  }
  const uint32_t d = gMethodDepth;
  if (d == 0) return;
  gMethodDepth = d - 1;
  if (d >= kSkipFlags || gSkipAt[d]) return;
  SamplePop(kKindMethod);
}

void ProfileCpu(uint32_t subMode) {
  SetCpuSubMode(subMode);
  if (subMode == 3 && RuntimeBound() && Runtime().switchOffMethodHooks != nullptr) Runtime().switchOffMethodHooks();
}

RtClass* FindClass(RtDomain* domain, const char* assembly, const char* nameSpace, const char* name) {
  const MonoApi& mono = Mono();
  if (domain == nullptr || mono.domainAssemblyOpen == nullptr || mono.assemblyGetImage == nullptr ||
      mono.classFromName == nullptr)
    return nullptr;
  void* a = mono.domainAssemblyOpen(domain, assembly);
  void* image = a != nullptr ? mono.assemblyGetImage(a) : nullptr;
  return image != nullptr ? mono.classFromName(image, nameSpace, name) : nullptr;
}

RtMethod* FindMethodByPrefix(RtClass* klass, const char* text, size_t n) {
  const MonoApi& mono = Mono();
  if (klass == nullptr || mono.classGetMethods == nullptr || mono.methodFullName == nullptr) return nullptr;
  void* iter = nullptr;
  while (RtMethod* m = mono.classGetMethods(klass, &iter)) {
    char* full = mono.methodFullName(m, 1);
    if (full == nullptr) continue;
    const bool match = std::strncmp(full, text, n) == 0;
    if (mono.free != nullptr) mono.free(full);
    if (match) return m;
  }
  return nullptr;
}

void RunWarmUpCalls() {
  const MonoApi& mono = Mono();
  RtDomain* domain = MonoDomainNow();
  if (domain == nullptr) return;
  RtClass* engine = FindClass(domain, "ZYMWrapper_Windows", "", "ZYMEngine");
  if (engine == nullptr) engine = FindClass(domain, "ZYMWrapper_Windows_IL2CPP", "", "ZYMEngine");
  if (engine == nullptr) engine = FindClass(domain, "Assembly-CSharp", "", "ZYMEngine");
  RtMethod* push = FindMethodByPrefix(engine, "ZYMEngine:PushSample (", 22);
  RtMethod* pop = FindMethodByPrefix(engine, "ZYMEngine:PopSample (", 21);
  if (push != nullptr) AddSdkMethod(uint64_t(uintptr_t(push)));
  if (pop != nullptr) AddSdkMethod(uint64_t(uintptr_t(pop)));
  if (mono.runtimeInvoke != nullptr) {
    RtObject* exception = nullptr;
    if (push != nullptr && mono.stringNew != nullptr) {
      void* args[1] = {mono.stringNew(domain, "-")};
      mono.runtimeInvoke(push, nullptr, args, &exception);
    }
    exception = nullptr;
    if (pop != nullptr) mono.runtimeInvoke(pop, nullptr, nullptr, &exception);
  }
  RtClass* callback = FindClass(domain, "ZymCallBack", "ZymCallBack", "Profiler");
  RtMethod* check = FindMethodByPrefix(callback, "ZymCallBack.Profiler:CheckAllApi (", 34);
  if (check != nullptr && mono.runtimeInvoke != nullptr) {
    RtObject* exception = nullptr;
    mono.runtimeInvoke(check, nullptr, nullptr, &exception);
  }
}

}  // namespace zym
