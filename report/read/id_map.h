// Id maps: the names behind the numeric ids of a capture, in the plain text
// form ("id,name" lines) or the keyed binary form ("B" 0x01, then per entry a
// 32-bit id, a 16-bit length and the name XORed with the key).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report/read/problems.h"

namespace zym::report {

struct IdMap {
  bool present = false;  // the file was there and could be opened
  bool keyed = false;
  bool wrongKey = false;  // keyed, and an entry every map holds reads otherwise
  std::unordered_map<uint32_t, std::string> names;

  const std::string* Find(uint32_t id) const {
    auto it = names.find(id);
    return it == names.end() ? nullptr : &it->second;
  }
  // The name, or "#id" when the map does not hold one.
  std::string NameOr(uint32_t id) const;
};

struct IdMapOptions {
  // The key given with --key; without one a keyed map cannot be read.
  std::optional<std::string> key;
  // Entries every map of this kind holds: a wrong key shows there first.
  std::vector<std::pair<uint32_t, std::string>> anchors;
  // The device statistics map repeats the name in ten more comma fields.
  bool firstFieldOnly = false;
  // Its lines end in LF alone; every other plain map ends them in CR LF.
  bool lfLines = false;
};

// Reads the map at path; problems are reported under the name shown.
IdMap ReadIdMap(const std::string& path, const std::string& shown, const IdMapOptions& options, Problems* problems);

}  // namespace zym::report
