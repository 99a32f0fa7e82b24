#include "testing/zym_api.h"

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

#if defined(_WIN32)
constexpr bool kFreshLoadIsACopy = false;
#else
constexpr bool kFreshLoadIsACopy = true;
#endif

// Where a fresh load reads the agent from.
std::string FreshAgentFile() {
#if defined(_WIN32)
  return DefaultAgentPath();
#else
  const std::string dir = MakeTempDir("zym-agent");
  if (dir.empty()) return std::string();
  const std::string copy = dir + "/libzym.so";
  std::error_code ec;
  std::filesystem::copy_file(DefaultAgentPath(), copy, ec);
  return ec ? std::string() : copy;
#endif
}

}  // namespace

LoadedAgent::LoadedAgent(Fresh) : LoadedAgent(FreshAgentFile(), kFreshLoadIsACopy) {}

LoadedAgent::LoadedAgent(const std::string& path, bool removeFile) : LoadedAgent(path) {
  if (!removeFile || path.empty()) return;
  // The loaded copy stays mapped; only its name goes.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::filesystem::remove(std::filesystem::path(path).parent_path(), ec);
}

}  // namespace zym::testing
