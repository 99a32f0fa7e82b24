#include "testing/agent_loader.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <filesystem>

namespace zym::testing {

void LoadedLibrary::ReportMissing(const char* name) { std::fprintf(stderr, "export %s is missing\n", name); }

std::string ExecutableDir() {
#if defined(_WIN32)
  char buf[4096];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  std::filesystem::path exe(std::string(buf, n));
#else
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  return exe.parent_path().string();
}

#if defined(_WIN32)
LoadedLibrary::LoadedLibrary(const std::string& path) { handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}
void* LoadedLibrary::Symbol(const char* name) const {
  return handle_ == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}
#else
LoadedLibrary::LoadedLibrary(const std::string& path) { handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
// The agent keeps background work and static state for the life of the
// process, as it does inside the engine, so it is never unloaded here.
LoadedLibrary::~LoadedLibrary() = default;
void* LoadedLibrary::Symbol(const char* name) const { return handle_ == nullptr ? nullptr : dlsym(handle_, name); }
#endif

}  // namespace zym::testing
