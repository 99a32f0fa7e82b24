#include "testing/zym_api.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <filesystem>
#include <system_error>

#include "testing/capture_files.h"

namespace zym::testing {

#define ZYM_API_NAME(name) #name,
const char* const ZymApi::kNames[] = {ZYM_API_NAMES(ZYM_API_NAME)};
#undef ZYM_API_NAME
const int ZymApi::kCount = int(sizeof kNames / sizeof kNames[0]);

bool ZymApi::Bind(const LoadedLibrary& lib) {
  bool ok = true;
#define ZYM_API_BIND(name) ok &= lib.Bind(#name, name);
  ZYM_API_NAMES(ZYM_API_BIND)
#undef ZYM_API_BIND
  return ok;
}

std::string DefaultAgentPath() {
#if defined(_WIN32)
  return ExecutableDir() + "/zym.dll";
#else
  return ExecutableDir() + "/libzym.so";
#endif
}

LoadedAgent::LoadedAgent() : LoadedAgent(DefaultAgentPath()) {}

LoadedAgent::LoadedAgent(const std::string& path) : lib_(path) { ok_ = lib_.ok() && api_.Bind(lib_); }

namespace {

// A copy of the agent under a name no other load in this process used.
std::string FreshAgentFile() {
  const std::string dir = MakeTempDir("zym-agent");
  if (dir.empty()) return std::string();
  const std::filesystem::path original = DefaultAgentPath();
  const std::string copy = dir + "/" + original.stem().string() + "-" +
                           std::filesystem::path(dir).filename().string() + original.extension().string();
  std::error_code ec;
  std::filesystem::copy_file(original, copy, ec);
  return ec ? std::string() : copy;
}

}  // namespace

LoadedAgent::LoadedAgent(Fresh) : LoadedAgent(FreshAgentFile(), true) {}

LoadedAgent::LoadedAgent(const std::string& path, bool fresh) : LoadedAgent(path) {
  if (!fresh || path.empty()) return;
#if defined(_WIN32)
  // Kept loaded, as on Linux: a test that ends without the plug-in unload
  // may leave the agent's threads parked in it. The file stays while the
  // library holds it.
  LoadLibraryA(path.c_str());
#else
  // The loaded copy stays mapped; only its name goes.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::filesystem::remove(std::filesystem::path(path).parent_path(), ec);
#endif
}

}  // namespace zym::testing
