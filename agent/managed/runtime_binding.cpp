#include "agent/managed/runtime_binding.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "agent/calltree/call_node.h"
#include "agent/base/session.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

MonoApi gMono;
Il2cppApi gIl2cpp;

struct BindState {
  bool attempted = false;
  bool result = false;
  std::atomic<bool> monoBound{false};
  std::atomic<bool> il2cppBound{false};
  std::atomic<bool> enterLeaveMode{false};
};
BindState gBind;

MethodServices gServices{};

// Handed to the runtime as the profiler argument; the callbacks ignore it.
struct ProfilerToken {
  int unused;
} gToken;

// The mask as the agent last set it: Mono 6.8 can neither report it nor
// act on it, and the instrumentation filter reads it on runtime threads.
std::atomic<int> gEventMask{kDefaultEventMask};
std::atomic<MethodEventFn> gEnterLeaveLeave{NoOpMethod};
bool gProfilerInstalled = false;

// Mono 6.8 instruments only what a filter asks for, and only methods
// compiled after it is set: ask for enter, leave, tail call and exception
// leave while the mask holds enter/leave events.
constexpr int kInstrumentEnter = 0x2;
constexpr int kInstrumentLeave = 0x8;
constexpr int kInstrumentTailCall = 0x20;
constexpr int kInstrumentExceptionLeave = 0x40;
int InstrumentationFilter(void*, RtMethod*) {
  if ((gEventMask.load(std::memory_order_relaxed) & kEventEnterLeave) == 0) return 0;
  return kInstrumentEnter | kInstrumentLeave | kInstrumentTailCall | kInstrumentExceptionLeave;
}

// A method left by an exception reaches only the exception callback: it
// goes to the same leave handler as a return, or the stacks drift.
void ExceptionLeaveRoute(void* prof, RtMethod* method) {
  gEnterLeaveLeave.load(std::memory_order_relaxed)(prof, method);
}

bool ValidUtf8(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p != 0) {
    int extra;
    uint32_t c = *p;
    if (c < 0x80) extra = 0;
    else if ((c & 0xE0) == 0xC0) extra = 1, c &= 0x1F;
    else if ((c & 0xF0) == 0xE0) extra = 2, c &= 0x0F;
    else if ((c & 0xF8) == 0xF0) extra = 3, c &= 0x07;
    else return false;
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      c = (c << 6) | (*p & 0x3F);
    }
    if ((extra == 1 && c < 0x80) || (extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)))
      return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
  }
  return true;
}

template <class Fn>
void Look(void* module, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(platform::FindSymbol(module, name));
}

// The method filter's services: the same four functions on either runtime.
template <class Api>
void PointServicesAt(const Api& a) {
  gServices.methodClass = reinterpret_cast<const void* (*)(const void*)>(a.methodGetClass);
  gServices.className = reinterpret_cast<const char* (*)(const void*)>(a.classGetName);
  gServices.classNamespace = reinterpret_cast<const char* (*)(const void*)>(a.classGetNamespace);
  gServices.methodName = reinterpret_cast<const char* (*)(const void*)>(a.methodGetName);
}

RtDomain* MonoDomainNow() {
  RtDomain* d = gMono.domainGet != nullptr ? gMono.domainGet() : nullptr;
  if (d == nullptr && gMono.getRootDomain != nullptr) d = gMono.getRootDomain();
  return d;
}

bool BindMono(const char* path) {
  if (gBind.monoBound.load(std::memory_order_relaxed)) return true;
  void* m = platform::LoadModule(path);
  if (m == nullptr) return false;
  MonoApi a;
  Look(m, "mono_profiler_install", a.profilerInstall);
  Look(m, "mono_profiler_set_events", a.profilerSetEvents);
  Look(m, "mono_profiler_get_events", a.profilerGetEvents);
  Look(m, "mono_profiler_install_enter_leave", a.profilerInstallEnterLeave);
  Look(m, "mono_profiler_install_method_invoke", a.profilerInstallMethodInvoke);
  Look(m, "mono_profiler_install_gc", a.profilerInstallGc);
  Look(m, "mono_profiler_install_allocation", a.profilerInstallAllocation);
  Look(m, "mono_profiler_install_exception", a.profilerInstallException);
  Look(m, "mono_profiler_create", a.profilerCreate);
  Look(m, "mono_profiler_set_call_instrumentation_filter_callback", a.profilerSetCallInstrumentationFilter);
  Look(m, "mono_domain_get", a.domainGet);
  Look(m, "mono_get_root_domain", a.getRootDomain);
  Look(m, "mono_domain_assembly_open", a.domainAssemblyOpen);
  Look(m, "mono_assembly_get_image", a.assemblyGetImage);
  Look(m, "mono_class_from_name", a.classFromName);
  Look(m, "mono_class_get_methods", a.classGetMethods);
  Look(m, "mono_runtime_invoke", a.runtimeInvoke);
  Look(m, "mono_string_new", a.stringNew);
  Look(m, "mono_get_byte_class", a.getByteClass);
  Look(m, "mono_array_new", a.arrayNew);
  Look(m, "mono_array_addr_with_size", a.arrayAddrWithSize);
  Look(m, "mono_method_get_class", a.methodGetClass);
  Look(m, "mono_class_get_name", a.classGetName);
  Look(m, "mono_class_get_namespace", a.classGetNamespace);
  Look(m, "mono_method_get_name", a.methodGetName);
  Look(m, "mono_method_full_name", a.methodFullName);
  Look(m, "mono_free", a.free);
  Look(m, "mono_object_get_size", a.objectGetSize);
  Look(m, "mono_object_is_alive", a.objectIsAlive);
  Look(m, "mono_gc_collect", a.gcCollect);
  Look(m, "mono_gc_max_generation", a.gcMaxGeneration);
  Look(m, "mono_gc_get_used_size", a.gcGetUsedSize);
  Look(m, "mono_gc_get_heap_size", a.gcGetHeapSize);
  // Without a profiler or a domain there is nothing to bind to.
  if (a.profilerInstall == nullptr || (a.domainGet == nullptr && a.getRootDomain == nullptr)) return false;
  gMono = a;
  PointServicesAt(a);
  if (a.profilerInstallMethodInvoke == nullptr && a.profilerInstallEnterLeave != nullptr)
    gBind.enterLeaveMode.store(true, std::memory_order_relaxed);
  RtDomain* domain = MonoDomainNow();
  if (domain == nullptr) {
    gMono = MonoApi{};
    gServices = MethodServices{};
    gBind.enterLeaveMode.store(false, std::memory_order_relaxed);
    return false;
  }
  if (gMono.domainAssemblyOpen != nullptr) gMono.domainAssemblyOpen(domain, "UnityEngine");
  SetMethodNameFunction([](uint64_t method, std::string* name) { return RuntimeMethodFullName(method, false, name); });
  gBind.monoBound.store(true, std::memory_order_release);
  return true;
}

// IL2CPP has no full-name function: the agent builds "Namespace.Class:Method"
// itself, once per method.
struct Il2cppNames {
  std::mutex lock;
  std::map<uint64_t, std::string> cache;
};
Il2cppNames& Il2cppNameCache() {
  static auto* names = new Il2cppNames;
  return *names;
}

bool Il2cppFullName(uint64_t method, std::string* name) {
  if (method == 0) return false;
  Il2cppNames& n = Il2cppNameCache();
  std::lock_guard<std::mutex> hold(n.lock);
  if (auto it = n.cache.find(method); it != n.cache.end()) {
    *name = it->second;
    return true;
  }
  if (gIl2cpp.methodGetClass == nullptr || gIl2cpp.methodGetName == nullptr || gIl2cpp.classGetName == nullptr)
    return false;
  auto* m = reinterpret_cast<RtMethod*>(uintptr_t(method));
  RtClass* klass = gIl2cpp.methodGetClass(m);
  const char* methodName = gIl2cpp.methodGetName(m);
  const char* className = klass != nullptr ? gIl2cpp.classGetName(klass) : nullptr;
  if (methodName == nullptr || className == nullptr) return false;
  const char* ns = klass != nullptr && gIl2cpp.classGetNamespace != nullptr ? gIl2cpp.classGetNamespace(klass) : nullptr;
  std::string text;
  if (ns != nullptr && *ns != '\0') text.append(ns).append(".");
  text.append(className).append(":").append(methodName);
  *name = n.cache.emplace(method, std::move(text)).first->second;
  return true;
}

bool BindIl2cpp(const char* path) {
  if (gBind.il2cppBound.load(std::memory_order_relaxed)) return true;
  void* m = platform::LoadModule(path);
  if (m == nullptr) return false;
  Il2cppApi a;
  Look(m, "il2cpp_profiler_install", a.profilerInstall);
  Look(m, "il2cpp_profiler_install_gc", a.profilerInstallGc);
  Look(m, "il2cpp_profiler_install_allocation", a.profilerInstallAllocation);
  Look(m, "il2cpp_domain_get", a.domainGet);
  Look(m, "il2cpp_domain_assembly_open", a.domainAssemblyOpen);
  Look(m, "il2cpp_method_get_class", a.methodGetClass);
  Look(m, "il2cpp_method_get_name", a.methodGetName);
  Look(m, "il2cpp_class_get_name", a.classGetName);
  Look(m, "il2cpp_class_get_namespace", a.classGetNamespace);
  Look(m, "il2cpp_object_get_size", a.objectGetSize);
  Look(m, "il2cpp_gc_collect", a.gcCollect);
  Look(m, "il2cpp_gc_get_used_size", a.gcGetUsedSize);
  Look(m, "il2cpp_gc_get_heap_size", a.gcGetHeapSize);
  Look(m, "il2cpp_current_thread_walk_frame_stack", a.currentThreadWalkFrameStack);
  Look(m, "il2cpp_thread_attach", a.threadAttach);
  Look(m, "il2cpp_thread_detach", a.threadDetach);
  if (a.domainGet == nullptr) return false;
  RtDomain* domain = a.domainGet();
  if (domain == nullptr) return false;
  gIl2cpp = a;
  PointServicesAt(a);
  if (gIl2cpp.domainAssemblyOpen != nullptr) gIl2cpp.domainAssemblyOpen(domain, "UnityEngine");
  SetMethodNameFunction([](uint64_t method, std::string* name) { return RuntimeMethodFullName(method, false, name); });
  gBind.il2cppBound.store(true, std::memory_order_release);
  return true;
}

// An agent thread the agent attached to the runtime itself, detached when
// the thread ends.
struct AgentThreadAttachment {
  bool checked = false;
  bool usable = false;
  void* thread = nullptr;
  void (*detach)(void*) = nullptr;
  ~AgentThreadAttachment() {
    if (thread != nullptr && detach != nullptr) detach(thread);
  }
};

}  // namespace

const MonoApi& Mono() { return gMono; }
const Il2cppApi& Il2cpp() { return gIl2cpp; }

bool RequestRuntimeBind(const char* runtimeModulePath, bool isIl2cpp) {
  ProfilerSession& s = Session();
  if (gBind.attempted) return gBind.result;
  gBind.attempted = true;
  s.isIl2cpp = isIl2cpp;
  if (runtimeModulePath == nullptr || *runtimeModulePath == '\0' || !ValidUtf8(runtimeModulePath)) {
    gBind.result = false;
  } else {
    gBind.result = isIl2cpp ? BindIl2cpp(runtimeModulePath) : BindMono(runtimeModulePath);
  }
  return gBind.result;
}

bool EnterLeaveModeFlag() { return gBind.enterLeaveMode.load(std::memory_order_relaxed); }
bool MonoBound() { return gBind.monoBound.load(std::memory_order_acquire); }
bool Il2cppBound() { return gBind.il2cppBound.load(std::memory_order_acquire); }
const MethodServices& RuntimeMethodServices() { return gServices; }

bool EnsureRuntimeThread() {
  if (OnMainThread()) return true;
  if (MonoBound()) {
    // A thread the runtime knows has a current domain; the agent's own
    // threads are never announced to Mono (an attached thread must answer
    // every collection's stop-the-world, even mid-write).
    return gMono.domainGet != nullptr && gMono.domainGet() != nullptr;
  }
  if (!Il2cppBound()) return false;
  thread_local AgentThreadAttachment t;
  if (t.checked) return t.usable;
  t.checked = true;
  if (gIl2cpp.threadAttach == nullptr) return t.usable = true;  // a runtime without threads to announce
  RtDomain* domain = gIl2cpp.domainGet();
  if (domain == nullptr) return false;
  t.thread = gIl2cpp.threadAttach(domain);
  t.detach = gIl2cpp.threadDetach;
  return t.usable = t.thread != nullptr;
}

namespace {

// Method names without signature, resolved where the runtime may be called
// (the main thread, when capture opens a method's first node; any runtime
// thread) and read by the writers on the agent's threads. Only grows.
struct MethodNames {
  std::mutex lock;
  std::map<uint64_t, std::string> names;
};
MethodNames& MethodNameCache() {
  static auto* names = new MethodNames;
  return *names;
}

bool MonoFullName(uint64_t method, bool signature, std::string* name) {
  if (gMono.methodFullName == nullptr) return false;
  char* text = gMono.methodFullName(reinterpret_cast<RtMethod*>(uintptr_t(method)), signature ? 1 : 0);
  if (text == nullptr) return false;
  bool ok = true;
  try {
    name->assign(text);
  } catch (...) {
    ok = false;
  }
  if (gMono.free != nullptr) gMono.free(text);
  return ok;
}

}  // namespace

bool RuntimeMethodFullName(uint64_t method, bool signature, std::string* name) {
  if (method == 0 || name == nullptr) return false;
  if (Il2cppBound()) return EnsureRuntimeThread() && Il2cppFullName(method, name);
  if (!MonoBound()) return false;
  if (signature) return EnsureRuntimeThread() && MonoFullName(method, true, name);
  MethodNames& cache = MethodNameCache();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    if (auto it = cache.names.find(method); it != cache.names.end()) {
      *name = it->second;
      return true;
    }
  }
  if (!EnsureRuntimeThread() || !MonoFullName(method, false, name)) return false;
  try {
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.names.emplace(method, *name);
  } catch (...) {
  }
  return true;
}

void NoteMethodName(uint64_t method) {
  std::string name;
  RuntimeMethodFullName(method, false, &name);
}

bool RuntimeHeapSizes(int64_t* used, int64_t* total) {
  if (used == nullptr || total == nullptr) return false;
  int64_t (*usedFn)() = nullptr;
  int64_t (*totalFn)() = nullptr;
  if (MonoBound()) {
    usedFn = gMono.gcGetUsedSize;
    totalFn = gMono.gcGetHeapSize;
  } else if (Il2cppBound()) {
    usedFn = gIl2cpp.gcGetUsedSize;
    totalFn = gIl2cpp.gcGetHeapSize;
  }
  if (usedFn == nullptr || totalFn == nullptr || !EnsureRuntimeThread()) return false;
  *used = usedFn();
  *total = totalFn();
  return true;
}

void NoOpShutdown(void*) {}
void NoOpMethod(void*, RtMethod*) {}

// Mono's installers act on the profiler the last mono_profiler_install
// made; before that one exists they crash. Without it nothing of the
// agent's is installed, so there is nothing to replace either.
void InstallEnterLeave(MethodEventFn enter, MethodEventFn leave) {
  if (gMono.profilerInstallEnterLeave == nullptr || !gProfilerInstalled) return;
  if (enter == nullptr) enter = NoOpMethod;
  if (leave == nullptr) leave = NoOpMethod;
  gEnterLeaveLeave.store(leave, std::memory_order_relaxed);
  gMono.profilerInstallEnterLeave(enter, leave);
}

void InstallMethodInvoke(MethodEventFn enter, MethodEventFn leave) {
  if (gMono.profilerInstallMethodInvoke == nullptr || !gProfilerInstalled) return;
  gMono.profilerInstallMethodInvoke(enter != nullptr ? enter : NoOpMethod, leave != nullptr ? leave : NoOpMethod);
}

int CurrentEventMask() {
  if (gMono.profilerGetEvents != nullptr) return gMono.profilerGetEvents();
  return gEventMask.load(std::memory_order_relaxed);
}

void SetEventMask(int mask) {
  gEventMask.store(mask, std::memory_order_relaxed);
  if (gMono.profilerSetEvents != nullptr) gMono.profilerSetEvents(mask);
}

void EnsureMonoProfilerInstalled() {
  if (gProfilerInstalled || gMono.profilerInstall == nullptr) return;
  gProfilerInstalled = true;
  gMono.profilerInstall(&gToken, NoOpShutdown);
  if (gMono.profilerCreate != nullptr && gMono.profilerSetCallInstrumentationFilter != nullptr) {
    if (void* handle = gMono.profilerCreate(&gToken))
      gMono.profilerSetCallInstrumentationFilter(handle, InstrumentationFilter);
  }
  if (gMono.profilerInstallException != nullptr) gMono.profilerInstallException(nullptr, ExceptionLeaveRoute, nullptr);
}

void* ProfilerTokenAddress() { return &gToken; }

}  // namespace zym
