// An IL2CPP double: the IL2CPP functions the agent binds, over a small
// object model (classes with namespaces, their methods, a frame stack the
// host pushes, a collector that reports the events and allocations whose
// flags are set). It counts
// what the agent installs and which threads call it: a thread that was
// neither the host's nor attached would crash a real player.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#define DOUBLE_EXPORT extern "C" __declspec(dllexport)
#else
#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct Class {
  std::string nameSpace, name;
  Class* declaring = nullptr;  // a nested class's; its own namespace is empty
};
struct Method {
  Class* klass = nullptr;
  std::string name;
};

using GcFn = void (*)(void*, int, int);
using ResizeFn = void (*)(void*, int64_t);
using AllocFn = void (*)(void*, void*, void*);
using FrameFn = void (*)(const void*, void*);

struct State {
  std::mutex lock;
  // In the library's own storage, so that no handle's low 32 bits are 0.
  Class classes[64];
  Method methods[64];
  int classCount = 1, methodCount = 1;
  std::vector<const Method*> frames;
  std::thread::id host = std::this_thread::get_id();
  std::set<std::thread::id> attached;
  void* token = nullptr;
  GcFn gc = nullptr;
  ResizeFn resize = nullptr;
  AllocFn allocation = nullptr;
  std::atomic<int> events{0};  // what il2cpp_profiler_set_events last set
  std::atomic<int> profilerInstalls{0}, gcInstalls{0}, allocationInstalls{0}, methodInstalls{0};
  std::atomic<int> nameLookups{0}, attaches{0}, detaches{0}, strangerCalls{0};
  bool hasDomain = true;
};
State& S() {
  static State s;
  return s;
}

int gDomain;

// Every runtime service notes who called it.
void Called() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  const auto me = std::this_thread::get_id();
  if (me != s.host && s.attached.count(me) == 0) ++s.strangerCalls;
}

}  // namespace

// --- What the test drives -------------------------------------------------

DOUBLE_EXPORT void* double_class(const char* nameSpace, const char* name) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.host = std::this_thread::get_id();
  if (s.classCount == 64) return nullptr;
  Class& c = s.classes[s.classCount++];
  c = {nameSpace != nullptr ? nameSpace : "", name};
  return &c;
}
DOUBLE_EXPORT void* double_nested_class(void* outer, const char* name) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.classCount == 64) return nullptr;
  Class& c = s.classes[s.classCount++];
  c = {"", name, static_cast<Class*>(outer)};
  return &c;
}
DOUBLE_EXPORT void* double_method(void* klass, const char* name) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.methodCount == 64) return nullptr;
  Method& m = s.methods[s.methodCount++];
  m = {static_cast<Class*>(klass), name};
  return &m;
}
DOUBLE_EXPORT void double_push_frame(void* method) { S().frames.push_back(static_cast<Method*>(method)); }
DOUBLE_EXPORT void double_pop_frame() { S().frames.pop_back(); }
// As the runtime: events reach the callbacks only while their flags (Mono's
// bit values) are set.
constexpr int kAllocationFlag = 0x80, kGcFlag = 0x100;
DOUBLE_EXPORT void double_collect(int generation) {
  if ((S().events & kGcFlag) == 0) return;
  // IL2CPP's collections deliver events 0 to 9.
  for (int e = 0; e <= 9; ++e)
    if (S().gc != nullptr) S().gc(S().token, e, generation);
  if (S().resize != nullptr) S().resize(S().token, 16 << 20);
}
DOUBLE_EXPORT void double_allocate(void* object, void* klass) {
  if ((S().events & kAllocationFlag) != 0 && S().allocation != nullptr) S().allocation(S().token, object, klass);
}
DOUBLE_EXPORT void double_set_domain(int present) { S().hasDomain = present != 0; }
DOUBLE_EXPORT int double_count(const char* what) {
  const State& s = S();
  const std::string w = what;
  if (w == "profiler") return s.profilerInstalls;
  if (w == "gc") return s.gcInstalls;
  if (w == "allocation") return s.allocationInstalls;
  if (w == "method") return s.methodInstalls;
  if (w == "names") return s.nameLookups;
  if (w == "attach") return s.attaches;
  if (w == "detach") return s.detaches;
  if (w == "stranger") return s.strangerCalls;
  if (w == "events") return s.events;
  return -1;
}

// --- The IL2CPP functions ---------------------------------------------------

DOUBLE_EXPORT void il2cpp_profiler_install(void* prof, void (*)(void*)) {
  S().token = prof;
  ++S().profilerInstalls;
}
DOUBLE_EXPORT void il2cpp_profiler_install_gc(GcFn gc, ResizeFn resize) {
  S().gc = gc;
  S().resize = resize;
  ++S().gcInstalls;
}
DOUBLE_EXPORT void il2cpp_profiler_install_allocation(AllocFn fn) {
  S().allocation = fn;
  ++S().allocationInstalls;
}
// Present in the runtime; the agent is not to use it.
DOUBLE_EXPORT void il2cpp_profiler_install_enter_leave(void*, void*) { ++S().methodInstalls; }
DOUBLE_EXPORT void il2cpp_profiler_set_events(int flags) { S().events = flags; }
DOUBLE_EXPORT void* il2cpp_domain_get() { return S().hasDomain ? &gDomain : nullptr; }
DOUBLE_EXPORT void* il2cpp_domain_assembly_open(void*, const char*) { return nullptr; }
DOUBLE_EXPORT void* il2cpp_method_get_class(void* m) {
  Called();
  return static_cast<Method*>(m)->klass;
}
DOUBLE_EXPORT const char* il2cpp_method_get_name(void* m) {
  Called();
  ++S().nameLookups;
  return static_cast<Method*>(m)->name.c_str();
}
DOUBLE_EXPORT const char* il2cpp_class_get_name(void* c) {
  Called();
  return static_cast<Class*>(c)->name.c_str();
}
DOUBLE_EXPORT const char* il2cpp_class_get_namespace(void* c) {
  Called();
  return static_cast<Class*>(c)->nameSpace.c_str();
}
DOUBLE_EXPORT void* il2cpp_class_get_declaring_type(void* c) {
  Called();
  return static_cast<Class*>(c)->declaring;
}
DOUBLE_EXPORT uint32_t il2cpp_object_get_size(void*) { return 32; }
DOUBLE_EXPORT void il2cpp_gc_collect(int generation) { double_collect(generation); }
DOUBLE_EXPORT int64_t il2cpp_gc_get_used_size() {
  Called();
  return 5 << 20;
}
DOUBLE_EXPORT int64_t il2cpp_gc_get_heap_size() {
  Called();
  return 12 << 20;
}
DOUBLE_EXPORT void il2cpp_current_thread_walk_frame_stack(FrameFn fn, void* user) {
  Called();
  // The frame info begins with the method; the rest varies by version.
  for (auto it = S().frames.rbegin(); it != S().frames.rend(); ++it) {
    const void* info[4] = {*it, nullptr, nullptr, nullptr};
    fn(info, user);
  }
}
DOUBLE_EXPORT void* il2cpp_thread_attach(void*) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.attached.insert(std::this_thread::get_id());
  ++s.attaches;
  return &s.attached;
}
DOUBLE_EXPORT void il2cpp_thread_detach(void*) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.attached.erase(std::this_thread::get_id());
  ++s.detaches;
}
