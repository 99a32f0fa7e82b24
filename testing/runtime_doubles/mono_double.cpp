// A Mono-API double: the Mono functions the agent binds, over a few named
// methods that a test enters and leaves on the thread it likes. It stands
// in for a Mono where none can run (Windows under Wine) and for Mono
// builds unlike Debian's: one that offers method-invoke callbacks and
// reports its event mask (the engine's), and, built with
// ZYM_MONO_DOUBLE_MINIMAL, one with enter/leave callbacks only and without
// the mask query and full method names.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#if defined(_WIN32)
#define DOUBLE_EXPORT extern "C" __declspec(dllexport)
#else
#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using MethodFn = void (*)(void*, void*);

struct Method {
  std::string nameSpace, className, name;
};

struct State {
  std::mutex lock;
  // In the library's own storage: a heap block may sit at a 4 GiB boundary,
  // whose methods' short keys (low 32 bits) would be 0, the root's.
  Method methods[64];
  int methodCount = 1;
  void* token = nullptr;
  std::atomic<int> events{0};
  std::atomic<int> profilerInstalls{0};
  std::atomic<int> nullInstalls{0};
  std::atomic<int> methodInstalls{0};  // enter/leave and method-invoke pairs
  bool hasDomain = true;
  bool enterLeaveSet = false, invokeSet = false;
  MethodFn enter = nullptr, leave = nullptr;
  MethodFn invokeBegin = nullptr, invokeEnd = nullptr;
  MethodFn exceptionLeave = nullptr;
  void (*gc)(void*, int, int) = nullptr;
  void* allocation = nullptr;
};
State& S() {
  static State s;
  return s;
}

int gDomain;  // its address is the one domain

// What crashes upstream Mono: a null callback, or any install before
// mono_profiler_install made the profiler it acts on.
void Count(MethodFn a, MethodFn b) {
  if (a == nullptr || b == nullptr || S().profilerInstalls == 0) ++S().nullInstalls;
  ++S().methodInstalls;
}

}  // namespace

// --- What the test drives -------------------------------------------------

DOUBLE_EXPORT void* double_method(const char* nameSpace, const char* className, const char* name) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.methodCount == 64) return nullptr;
  Method& m = s.methods[s.methodCount++];
  m = {nameSpace, className, name};
  return &m;
}
// The runtime's calls of the installed callbacks, on the calling thread.
// Once a pair was installed, a null callback is called as upstream Mono
// calls it: the double crashes.
DOUBLE_EXPORT void double_enter(void* m) {
  if (S().enterLeaveSet) S().enter(S().token, m);
}
DOUBLE_EXPORT void double_leave(void* m) {
  if (S().enterLeaveSet) S().leave(S().token, m);
}
DOUBLE_EXPORT void double_invoke_begin(void* m) {
  if (S().invokeSet) S().invokeBegin(S().token, m);
}
DOUBLE_EXPORT void double_invoke_end(void* m) {
  if (S().invokeSet) S().invokeEnd(S().token, m);
}
DOUBLE_EXPORT void double_exception_leave(void* m) {
  if (S().exceptionLeave != nullptr) S().exceptionLeave(S().token, m);
}
DOUBLE_EXPORT int double_events() { return S().events; }
DOUBLE_EXPORT int double_profiler_installs() { return S().profilerInstalls; }
// Installs that would crash upstream Mono (see Count).
DOUBLE_EXPORT int double_null_installs() { return S().nullInstalls; }
DOUBLE_EXPORT int double_method_installs() { return S().methodInstalls; }
// The method-invoke end callback installed now: a runtime thread that read
// it before a later install may still call it.
DOUBLE_EXPORT MethodFn double_invoke_end_callback() { return S().invokeEnd; }
DOUBLE_EXPORT void* double_token() { return S().token; }
DOUBLE_EXPORT void double_set_domain(int present) { S().hasDomain = present != 0; }

// --- The Mono functions -----------------------------------------------------

DOUBLE_EXPORT void mono_profiler_install(void* prof, void (*)(void*)) {
  S().token = prof;
  ++S().profilerInstalls;
}
DOUBLE_EXPORT void mono_profiler_set_events(int flags) { S().events = flags; }
DOUBLE_EXPORT void mono_profiler_install_enter_leave(MethodFn enter, MethodFn leave) {
  Count(enter, leave);
  S().enterLeaveSet = true;
  S().enter = enter;
  S().leave = leave;
}
DOUBLE_EXPORT void mono_profiler_install_gc(void (*gc)(void*, int, int), void (*)(void*, int64_t)) {
  if (S().profilerInstalls == 0) ++S().nullInstalls;
  S().gc = gc;
}
DOUBLE_EXPORT void mono_profiler_install_allocation(void* fn) {
  if (S().profilerInstalls == 0) ++S().nullInstalls;
  S().allocation = fn;
}
DOUBLE_EXPORT void mono_profiler_install_exception(void*, MethodFn methodLeave, void*) {
  if (S().profilerInstalls == 0) ++S().nullInstalls;
  S().exceptionLeave = methodLeave;
}
#if !defined(ZYM_MONO_DOUBLE_MINIMAL)
DOUBLE_EXPORT int mono_profiler_get_events() { return S().events; }
DOUBLE_EXPORT void mono_profiler_install_method_invoke(MethodFn begin, MethodFn end) {
  Count(begin, end);
  S().invokeSet = true;
  S().invokeBegin = begin;
  S().invokeEnd = end;
}
DOUBLE_EXPORT char* mono_method_full_name(void* m, int signature) {
  const Method* method = static_cast<const Method*>(m);
  std::string text = method->nameSpace.empty() ? "" : method->nameSpace + ".";
  text += method->className + ":" + method->name + (signature ? " ()" : "");
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}
#endif
DOUBLE_EXPORT void mono_free(void* p) { std::free(p); }
DOUBLE_EXPORT void* mono_domain_get() { return S().hasDomain ? &gDomain : nullptr; }
DOUBLE_EXPORT void* mono_get_root_domain() { return S().hasDomain ? &gDomain : nullptr; }
// No assemblies: the injection and the warm-up find nothing and end.
DOUBLE_EXPORT void* mono_domain_assembly_open(void*, const char*) { return nullptr; }
DOUBLE_EXPORT void* mono_assembly_get_image(void*) { return nullptr; }
DOUBLE_EXPORT void* mono_class_from_name(void*, const char*, const char*) { return nullptr; }
DOUBLE_EXPORT void* mono_class_get_methods(void*, void**) { return nullptr; }
DOUBLE_EXPORT void* mono_runtime_invoke(void*, void*, void**, void**) { return nullptr; }
DOUBLE_EXPORT void* mono_method_get_class(void* m) { return m; }
DOUBLE_EXPORT const char* mono_class_get_name(void* m) { return static_cast<Method*>(m)->className.c_str(); }
DOUBLE_EXPORT const char* mono_class_get_namespace(void* m) { return static_cast<Method*>(m)->nameSpace.c_str(); }
DOUBLE_EXPORT const char* mono_method_get_name(void* m) { return static_cast<Method*>(m)->name.c_str(); }
DOUBLE_EXPORT int64_t mono_gc_get_used_size() { return 3 << 20; }
DOUBLE_EXPORT int64_t mono_gc_get_heap_size() { return 8 << 20; }
