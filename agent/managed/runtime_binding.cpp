/*
 * Keeps the process's one table of runtime functions and routes the agent's calls through it. A
 * bind request checks the path, lets the Mono or IL2CPP backend fill a local table, copies it into
 * place and only then raises an atomic flag. The services test that flag and the table entry they
 * need, and, for names and heap sizes, whether the calling thread may enter the runtime. Resolved
 * method names go into a locked cache, which also serves threads that may not enter it.
 */
#include "agent/managed/runtime_binding.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "agent/base/boundary.h"
#include "agent/base/session.h"
#include "agent/calltree/call_node.h"
#include "agent/managed/runtime_backend.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

RuntimeBackend gRuntime;

// Only bound is atomic, because other threads read it. Its release store follows the write of
// gRuntime, so a thread that sees true through RuntimeBound() also sees the filled table. The
// plain fields belong to the bind request and the test reset.
struct BindState {
  bool attempted = false;
  bool result = false;
  std::atomic<bool> bound{false};
};
BindState gBind;

// Handed to the runtime as the profiler argument; the callbacks ignore it.
struct ProfilerToken {
  int unused;
} gToken;

// Decodes each sequence to its code point, so that overlong forms, surrogates and values above
// 0x10FFFF are refused as well as bad lead bytes. E2 82 AC builds up 0x02, 0x82, 0x20AC and
// passes; C0 80 gives 0, too small for a two-byte form, and fails.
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
      // The terminating zero is no continuation byte either, so a sequence cut short by the end of
      // the string fails here before p can step past it.
      if ((*p & 0xC0) != 0x80) return false;
      c = (c << 6) | (*p & 0x3F);
    }
    if ((extra == 1 && c < 0x80) || (extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)))
      return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
  }
  return true;
}

const char* FailureText(BindFailure f) {
  switch (f) {
    case BindFailure::kBadPath: return "the module path is null, empty or not UTF-8";
    case BindFailure::kNoModule: return "no such module";
    case BindFailure::kNotARuntime: return "the module is not that runtime (no profiler or domain functions)";
    case BindFailure::kMissingFunction: return "the runtime has no function to name methods";
    case BindFailure::kNoDomain: return "the runtime has no domain yet (called before the runtime started)";
    case BindFailure::kNone: break;
  }
  return "";
}

// The bind is tried once per process, so this line is written at most once:
// without it a game that binds too early loses managed capture unawares.
void ReportBindFailure(BindFailure f, bool il2cpp, const char* path) {
  char line[512];
  std::snprintf(line, sizeof line, "zym: managed capture off: %s bind of \"%.200s\" failed: %s\n",
                il2cpp ? "IL2CPP" : "Mono", path != nullptr ? path : "", FailureText(f));
  platform::WriteDiagnostic(line);
}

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

}  // namespace

const RuntimeBackend& Runtime() { return gRuntime; }
bool RuntimeBound() { return gBind.bound.load(std::memory_order_acquire); }
const MethodServices& RuntimeMethodServices() { return gRuntime.methodServices; }
void* ProfilerTokenAddress() { return &gToken; }

void NoOpShutdown(void*) {}
void NoOpMethod(void*, RtMethod*) {}
void NoOpResize(void*, int64_t) {}

bool RequestRuntimeBind(const char* runtimeModulePath, bool isIl2cpp) {
  if (gBind.attempted) return gBind.result;
  // Set before the path is looked at: even a null path uses up the one attempt, and a later
  // request with a good path still gets false.
  gBind.attempted = true;
  Session().isIl2cpp = isIl2cpp;
  BindFailure f = BindFailure::kBadPath;
  RuntimeBackend backend;
  if (runtimeModulePath != nullptr && *runtimeModulePath != '\0' && ValidUtf8(runtimeModulePath))
    f = isIl2cpp ? BindIl2cppBackend(runtimeModulePath, &backend) : BindMonoBackend(runtimeModulePath, &backend);
  if (f != BindFailure::kNone) {
    ReportBindFailure(f, isIl2cpp, runtimeModulePath);
    return gBind.result = false;
  }
  gRuntime = backend;
  SetMethodNameFunction([](uint64_t method, std::string* name) { return RuntimeMethodFullName(method, false, name); });
  gBind.bound.store(true, std::memory_order_release);
  return gBind.result = true;
}

// The flag drops first, so the services refuse before the table is cleared. Cached names stay, but
// are not handed out until a runtime is bound again, since the lookup tests the flag first.
void ForgetRuntimeBindForTesting() {
  gBind.bound.store(false, std::memory_order_release);
  gBind.attempted = gBind.result = false;
  gRuntime = RuntimeBackend{};
}

void InstallRuntimeHooks(uint32_t mode) {
  if (RuntimeBound() && gRuntime.installHooks != nullptr) gRuntime.installHooks(mode);
}

void SwitchOffRuntimeHooks() {
  if (RuntimeBound() && gRuntime.switchOffHooks != nullptr) gRuntime.switchOffHooks();
}

void HookEntry(const char* runtimePath) {
  if (!RequestRuntimeBind(runtimePath, false)) return;
  if (gRuntime.installInjection != nullptr) gRuntime.installInjection();
}

bool PreLoadRuntime(const char* runtimePath, bool il2cpp) {
  if (!RequestRuntimeBind(runtimePath, il2cpp)) return false;
  if (gRuntime.preLoad != nullptr) gRuntime.preLoad();
  return true;
}

// The main thread passes even when nothing is bound, so callers must test RuntimeBound()
// themselves before they use the table.
bool EnsureRuntimeThread() {
  if (OnMainThread()) return true;
  return RuntimeBound() && gRuntime.mayCallFromThisThread != nullptr && gRuntime.mayCallFromThisThread();
}

// The name is assigned last, so a failure leaves it untouched. For Run in class Inner, nested in
// Outer of namespace Game, the loop makes "Inner", then "Outer/Inner", and the result is
// "Game.Outer/Inner:Run".
bool ComposeMethodName(const MethodServices& s, uint64_t method, std::string* name) {
  if (method == 0 || s.methodClass == nullptr || s.methodName == nullptr || s.className == nullptr) return false;
  const void* m = reinterpret_cast<const void*>(uintptr_t(method));
  const void* klass = s.methodClass(m);
  const char* methodName = s.methodName(m);
  if (klass == nullptr || methodName == nullptr) return false;
  // The declaring classes outward: "Outer/Inner", the outermost's namespace
  // in front. Bounded, in case a runtime's chain were ever circular.
  std::string classes;
  const void* outermost = klass;
  for (int depth = 0; klass != nullptr && depth < 64; ++depth) {
    const char* className = s.className(klass);
    if (className == nullptr) return false;
    classes.insert(0, depth == 0 ? std::string(className) : std::string(className) + "/");
    // Trails klass by one step: the loop normally ends with klass null, and the namespace is asked
    // of the last class reached.
    outermost = klass;
    klass = s.classNesting != nullptr ? s.classNesting(klass) : nullptr;
  }
  const char* ns = s.classNamespace != nullptr ? s.classNamespace(outermost) : nullptr;
  std::string text;
  if (ns != nullptr && *ns != '\0') text.append(ns).append(".");
  text.append(classes).append(":").append(methodName);
  *name = std::move(text);
  return true;
}

bool RuntimeMethodFullName(uint64_t method, bool signature, std::string* name) {
  if (method == 0 || name == nullptr || !RuntimeBound() || gRuntime.methodFullName == nullptr) return false;
  // Names with a signature bypass the cache, whose key is the method alone; stored there, they
  // would reach callers that asked for the short form.
  if (signature) return EnsureRuntimeThread() && gRuntime.methodFullName(method, true, name);
  MethodNames& cache = MethodNameCache();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    if (auto it = cache.names.find(method); it != cache.names.end()) {
      *name = it->second;
      return true;
    }
  }
  // Called without the lock, so no thread waits on the cache while the runtime works. Two threads
  // may resolve the same method at once; emplace keeps the first entry, and each caller returns
  // its own copy.
  if (!EnsureRuntimeThread() || !gRuntime.methodFullName(method, false, name)) return false;
  try {
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.names.emplace(method, *name);
  } catch (...) {
    // Not cached: a writer thread asking later finds no name.
    CountDrop(DropCause::kException);
  }
  return true;
}

void NoteMethodName(uint64_t method) {
  std::string name;
  RuntimeMethodFullName(method, false, &name);
}

bool RuntimeHeapSizes(int64_t* used, int64_t* total) {
  if (used == nullptr || total == nullptr || !RuntimeBound()) return false;
  if (gRuntime.heapUsed == nullptr || gRuntime.heapTotal == nullptr || !EnsureRuntimeThread()) return false;
  *used = gRuntime.heapUsed();
  *total = gRuntime.heapTotal();
  return true;
}

}  // namespace zym
