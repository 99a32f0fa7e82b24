#include "testing/zym_api.h"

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

}  // namespace zym::testing
