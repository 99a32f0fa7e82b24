#include "agent/managed/injection.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "agent/base/boundary.h"
#include "agent/managed/method_capture.h"
#include "agent/managed/mono_backend.h"

namespace zym {
namespace {

// 0 not begun, 1 running, 2 over (done, or found impossible). A run that
// ran out of memory goes back to 0, so that a later script message tries
// again, a few times.
enum : int { kNotBegun = 0, kRunning = 1, kOver = 2 };
std::atomic<int> gInjection{kNotBegun};
std::atomic<int> gAttemptsLeft{3};
std::atomic<bool> gSwitchedOff{false};

struct WrapperPath {
  std::mutex lock;
  std::string path = "ZYMWrapper_Windows.dll";
};
WrapperPath& Wrapper() {
  static auto* w = new WrapperPath;
  return *w;
}

bool IsScriptMessage(const char* fullName) {
  static const char* const kMessages[] = {":Update (", ":LateUpdate (", ":Awake (", ":OnEnable (", ":Start ("};
  for (const char* m : kMessages) {
    if (std::strstr(fullName, m) != nullptr) return true;
  }
  return false;
}

// The file's bytes; false when it cannot be read. Memory running out is
// the caller's to catch: that failure may pass.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  const bool seekable = std::fseek(f, 0, SEEK_END) == 0;
  const long size = seekable ? std::ftell(f) : -1;
  if (size <= 0 || std::fseek(f, 0, SEEK_SET) != 0) return false;
  bytes->resize(size_t(size));
  return std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
}

// Ends when the wrapper is loaded and initialised or cannot be (no loader,
// no file, not an assembly); throws only when memory runs out.
void Inject() {
  const MonoApi& mono = Mono();
  RtDomain* domain = MonoDomainNow();
  if (domain == nullptr || mono.runtimeInvoke == nullptr) return;
  RtClass* assembly = FindClass(domain, "mscorlib", "System.Reflection", "Assembly");
  RtMethod* loader = FindMethodByPrefix(assembly, "System.Reflection.Assembly:Load (byte[])", 40);
  if (loader == nullptr) return;
  if (mono.domainAssemblyOpen != nullptr) mono.domainAssemblyOpen(domain, "UnityEngine");
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(WrapperAssemblyPath(), &bytes)) return;
  if (mono.arrayNew == nullptr || mono.getByteClass == nullptr || mono.arrayAddrWithSize == nullptr) return;
  RtClass* byteClass = mono.getByteClass();
  RtObject* array = byteClass != nullptr ? mono.arrayNew(domain, byteClass, bytes.size()) : nullptr;
  char* storage = array != nullptr ? mono.arrayAddrWithSize(array, 1, 0) : nullptr;
  if (storage == nullptr) return;
  std::memcpy(storage, bytes.data(), bytes.size());
  void* args[1] = {array};
  RtObject* exception = nullptr;
  mono.runtimeInvoke(loader, nullptr, args, &exception);
  if (exception != nullptr) return;  // not an assembly
  RtClass* engine = FindClass(domain, "ZYMWrapper_Windows", "", "ZYMEngine");
  RtMethod* init = FindMethodByPrefix(engine, "ZYMEngine:StaticInit ()", 23);
  if (init == nullptr) return;
  exception = nullptr;
  mono.runtimeInvoke(init, nullptr, nullptr, &exception);
}

}  // namespace

void SetWrapperAssemblyPath(const char* utf8Path) {
  WrapperPath& w = Wrapper();
  std::lock_guard<std::mutex> hold(w.lock);
  try {
    w.path = utf8Path != nullptr && *utf8Path != '\0' ? utf8Path : "ZYMWrapper_Windows.dll";
  } catch (...) {
    // The previous path stays.
    CountDrop(DropCause::kException);
  }
}

std::string WrapperAssemblyPath() {
  WrapperPath& w = Wrapper();
  std::lock_guard<std::mutex> hold(w.lock);
  return w.path;
}

void InjectionEnter(void*, RtMethod* method) {
  const MonoApi& mono = Mono();
  if (method == nullptr || mono.methodFullName == nullptr ||
      gInjection.load(std::memory_order_relaxed) != kNotBegun)
    return;
  char* full = mono.methodFullName(method, 1);
  if (full == nullptr) return;
  const bool message = IsScriptMessage(full);
  if (mono.free != nullptr) mono.free(full);
  // One injection at a time, whichever thread and however nested the
  // second script message comes.
  int expected = kNotBegun;
  if (!message || !gInjection.compare_exchange_strong(expected, kRunning)) return;
  int next = kOver;
  try {
    Inject();
  } catch (...) {
    CountDrop(DropCause::kException);
    if (gAttemptsLeft.fetch_sub(1, std::memory_order_relaxed) > 1) next = kNotBegun;
  }
  gInjection.store(next, std::memory_order_release);
}

// The first leave after the injection is over switches the pair off, once:
// every runtime thread leaving a method comes here until the runtime stops
// calling the pair.
void InjectionLeave(void*, RtMethod*) {
  if (gInjection.load(std::memory_order_acquire) != kOver || gSwitchedOff.exchange(true)) return;
  InstallMethodInvoke(nullptr, nullptr);
  InstallEnterLeave(nullptr, nullptr);
}

}  // namespace zym
