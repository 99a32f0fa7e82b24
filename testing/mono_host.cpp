/*
 * Drives a Mono runtime through function pointers looked up at run time. Start fills the shared
 * table gApi and creates the domain; the other methods call through that table, so they need a
 * successful Start first. A managed call then goes from LoadAssembly through FindMethod, and
 * NewObject for an instance, to Invoke. A failed step gives null, which the next one accepts: a
 * null assembly yields a null method, and Invoke returns false for it.
 */
#include "testing/mono_host.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "testing/agent_loader.h"

namespace zym::testing {
namespace {

// The embedding functions the host needs, declared here from their
// documented signatures; handles stay opaque.
struct Embedding {
  void (*profilerEnableAllocations)();
  void* (*jitInitVersion)(const char*, const char*);
  void (*dllmapInsert)(void*, const char*, const char*, const char*, const char*);
  void* (*domainAssemblyOpen)(void*, const char*);
  void* (*assemblyGetImage)(void*);
  void* (*classFromName)(void*, const char*, const char*);
  void* (*classGetMethodFromName)(void*, const char*, int);
  void* (*classGetFieldFromName)(void*, const char*);
  void* (*classVtable)(void*, void*);
  void (*fieldStaticGetValue)(void*, void*, void*);
  void* (*objectNew)(void*, void*);
  uint32_t (*gchandleNew)(void*, int);
  void (*runtimeObjectInit)(void*);
  void* (*runtimeInvoke)(void*, void*, void**, void**);
  void* (*stringNew)(void*, const char*);
  void (*configParse)(const char*);
};
// Filled by Start and shared by the whole process; its pointers are null until then.
Embedding gApi;

// Fn is deduced from the field, so the cast takes whatever signature Embedding declares. dlsym
// matches the name alone: a wrong declaration still binds and goes wrong only when called.
template <class Fn>
bool Bind(void* lib, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(lib, name));
  if (out == nullptr) std::fprintf(stderr, "mono host: %s is missing\n", name);
  return out != nullptr;
}

}  // namespace

MonoHost& TheMonoHost() {
  static MonoHost host;
  return host;
}

std::string MonoRuntimePath() { return ZYM_MONO_RUNTIME; }
std::string ManagedFixtureDir() { return ExecutableDir(); }

bool MonoHost::Start(const std::string& runtimePath, const std::string& agentPath) {
  // A later call keeps the first runtime and ignores both paths.
  if (domain_ != nullptr) return true;
  // RTLD_GLOBAL lets libraries loaded later resolve against this runtime's symbols.
  library_ = dlopen(runtimePath.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (library_ == nullptr) {
    std::fprintf(stderr, "mono host: cannot load %s: %s\n", runtimePath.c_str(), dlerror());
    return false;
  }
  void* l = library_;
  // The chain stops at the first missing name, so stderr reports one at a time.
  bool ok = Bind(l, "mono_profiler_enable_allocations", gApi.profilerEnableAllocations) &&
            Bind(l, "mono_jit_init_version", gApi.jitInitVersion) &&
            Bind(l, "mono_dllmap_insert", gApi.dllmapInsert) &&
            Bind(l, "mono_domain_assembly_open", gApi.domainAssemblyOpen) &&
            Bind(l, "mono_assembly_get_image", gApi.assemblyGetImage) &&
            Bind(l, "mono_class_from_name", gApi.classFromName) &&
            Bind(l, "mono_class_get_method_from_name", gApi.classGetMethodFromName) &&
            Bind(l, "mono_class_get_field_from_name", gApi.classGetFieldFromName) &&
            Bind(l, "mono_class_vtable", gApi.classVtable) &&
            Bind(l, "mono_field_static_get_value", gApi.fieldStaticGetValue) &&
            Bind(l, "mono_object_new", gApi.objectNew) && Bind(l, "mono_gchandle_new", gApi.gchandleNew) &&
            Bind(l, "mono_runtime_object_init", gApi.runtimeObjectInit) &&
            Bind(l, "mono_runtime_invoke", gApi.runtimeInvoke) &&
            Bind(l, "mono_string_new", gApi.stringNew) && Bind(l, "mono_config_parse", gApi.configParse);
  if (!ok) return false;
  // Allocation events exist only when asked for before the runtime starts.
  gApi.profilerEnableAllocations();
  gApi.configParse(nullptr);
  // The kit's P/Invoke names the plug-in "zym"; the engine resolves it to
  // the plug-in folder, the host to the agent it loaded.
  if (!agentPath.empty()) gApi.dllmapInsert(nullptr, "zym", nullptr, agentPath.c_str(), nullptr);
  // A non-null domain is what marks the host as started; on failure it stays null.
  domain_ = gApi.jitInitVersion("zym-host", "v4.0.30319");
  if (domain_ == nullptr) {
    std::fprintf(stderr, "mono host: the runtime did not start\n");
    return false;
  }
  runtimePath_ = runtimePath;
  return true;
}

void* MonoHost::LoadAssembly(const std::string& path) {
  return domain_ == nullptr ? nullptr : gApi.domainAssemblyOpen(domain_, path.c_str());
}

namespace {
void* ClassOf(void* assembly, const char* nameSpace, const char* className) {
  if (assembly == nullptr) return nullptr;
  void* image = gApi.assemblyGetImage(assembly);
  return image == nullptr ? nullptr : gApi.classFromName(image, nameSpace, className);
}
}  // namespace

void* MonoHost::FindMethod(void* assembly, const char* nameSpace, const char* className, const char* method,
                           int paramCount) {
  void* klass = ClassOf(assembly, nameSpace, className);
  // Matches name and parameter count, not types: overloads with equal counts cannot be told apart
  // here.
  return klass == nullptr ? nullptr : gApi.classGetMethodFromName(klass, method, paramCount);
}

void* MonoHost::NewObject(void* assembly, const char* nameSpace, const char* className) {
  void* klass = ClassOf(assembly, nameSpace, className);
  if (klass == nullptr) return nullptr;
  void* object = gApi.objectNew(domain_, klass);
  if (object == nullptr) return nullptr;
  // The collector sees neither the host's heap nor a test's members: a
  // strong handle keeps the object alive as the engine keeps its scene's
  // behaviours, for as long as the runtime runs.
  if (gApi.gchandleNew(object, 0) == 0) return nullptr;
  // mono_object_new only allocates; this runs the default constructor. The handle comes first, so
  // a collection during the constructor cannot take the object.
  gApi.runtimeObjectInit(object);
  return object;
}

bool MonoHost::Invoke(void* method, void* instance, void** args) {
  if (method == nullptr) return false;
  void* exception = nullptr;
  // With somewhere to store it, Mono hands a thrown exception back here. The method's return value
  // is dropped.
  gApi.runtimeInvoke(method, instance, args, &exception);
  return exception == nullptr;
}

// Takes no handle, unlike NewObject, so the host does not keep the string alive.
void* MonoHost::NewString(const char* text) { return gApi.stringNew(domain_, text); }

int MonoHost::StaticInt(void* assembly, const char* nameSpace, const char* className, const char* field) {
  void* klass = ClassOf(assembly, nameSpace, className);
  if (klass == nullptr) return -1;
  void* f = gApi.classGetFieldFromName(klass, field);
  // Static fields are stored per domain, so the read goes through the class's vtable in this one.
  void* vtable = gApi.classVtable(domain_, klass);
  if (f == nullptr || vtable == nullptr) return -1;
  int value = -1;
  // Mono copies the field's full size to this address, so the field must be a 32-bit one. One that
  // holds -1 looks the same as a missing one.
  gApi.fieldStaticGetValue(vtable, f, &value);
  return value;
}


}  // namespace zym::testing
