// Settings store for "MT", "stack_detail" and "all_leaves". The managed
// side offers no way to set them, so they come from the environment
// (ZYM_MT, ZYM_STACK_DETAIL, ZYM_ALL_LEAVES), read once when the store is
// first used.
#pragma once

#include <cstdint>
#include <map>
#include <string>


namespace zym {

class SetupConfig {
 public:
  // The one store, created on first use.
  static SetupConfig& Instance() {
    static SetupConfig store;
    return store;
  }
  SetupConfig();
  // Reads the environment again. Tests only.
  static void ReloadForTesting() { Instance() = SetupConfig(); }
  // The stored value, or -1 when the name is absent.
  int32_t Get(const std::string& name) const;
  // Parses a decimal setting value; false for anything that is not one.
  static bool ParseValue(const char* text, int32_t* value);

 private:
  std::map<std::string, int32_t> values_;
};

}  // namespace zym
