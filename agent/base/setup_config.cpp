#include "agent/base/setup_config.h"

#include <cerrno>
#include <cstdlib>

namespace zym {

SetupConfig::SetupConfig() {
  static const struct {
    const char* setting;
    const char* variable;
  } kSources[] = {{"MT", "ZYM_MT"}, {"stack_detail", "ZYM_STACK_DETAIL"}, {"all_leaves", "ZYM_ALL_LEAVES"}};
  for (const auto& source : kSources) {
    int32_t value;
    if (ParseValue(std::getenv(source.variable), &value)) values_[source.setting] = value;
  }
}

int32_t SetupConfig::Get(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? -1 : it->second;
}

bool SetupConfig::ParseValue(const char* text, int32_t* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *value = int32_t(v);
  return true;
}

}  // namespace zym
