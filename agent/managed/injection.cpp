#include "agent/managed/injection.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "agent/managed/method_capture.h"
#include "agent/managed/runtime_binding.h"

namespace zym {
namespace {

std::atomic<bool> gInjected{false};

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

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = ok && size > 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    try {
      bytes->resize(size_t(size));
      ok = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    } catch (...) {
      ok = false;
    }
  }
  std::fclose(f);
  return ok;
}

void Inject() {
  const MonoApi& mono = Mono();
  RtDomain* domain = mono.domainGet != nullptr ? mono.domainGet() : nullptr;
  if (domain == nullptr && mono.getRootDomain != nullptr) domain = mono.getRootDomain();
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
  }
}

std::string WrapperAssemblyPath() {
  WrapperPath& w = Wrapper();
  std::lock_guard<std::mutex> hold(w.lock);
  return w.path;
}

bool InjectionBegun() { return gInjected.load(std::memory_order_relaxed); }

void InjectionEnter(void*, RtMethod* method) {
  const MonoApi& mono = Mono();
  if (method == nullptr || mono.methodFullName == nullptr || gInjected.load(std::memory_order_relaxed)) return;
  char* full = mono.methodFullName(method, 1);
  if (full == nullptr) return;
  const bool message = IsScriptMessage(full);
  if (mono.free != nullptr) mono.free(full);
  // One injection only, whichever thread and however nested the second
  // script message comes.
  bool expected = false;
  if (!message || !gInjected.compare_exchange_strong(expected, true)) return;
  try {
    Inject();
  } catch (...) {
  }
}

void InjectionLeave(void*, RtMethod*) {
  if (!gInjected.load(std::memory_order_relaxed)) return;
  InstallMethodInvoke(nullptr, nullptr);
  InstallEnterLeave(nullptr, nullptr);
}

}  // namespace zym
