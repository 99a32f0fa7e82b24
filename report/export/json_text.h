// JSON text through nlohmann-json. Names come from capture files and may
// not be valid UTF-8 (a wrong key, a damaged map): such bytes are replaced
// rather than thrown about.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zym::report {

inline std::string Dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zym::report
