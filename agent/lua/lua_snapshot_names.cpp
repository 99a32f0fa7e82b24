#include "agent/lua/lua_snapshot_names.h"

#include <charconv>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace zym::lua {
namespace {

constexpr uint32_t kFirstNameId = 2001;
constexpr int kRememberedNumbers = 4096;

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct NameTable {
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> ids;
  uint32_t last = kFirstNameId - 1;
  uint32_t fixed[size_t(FixedName::kCount)] = {};
  uint32_t numbers[kRememberedNumbers] = {};
  std::vector<uint32_t> slots;
};

// Lives until the process ends: names keep their ids across snapshots.
NameTable& Names() {
  static NameTable* table = new NameTable;
  return *table;
}

constexpr const char* kFixedText[] = {"[registry]",    "[metatable]", "[key]",       "[nil]",   "[true]",
                                      "[false]",       "[environment]", "[upvalue]", "[uservalue]", "[\"\"]"};
static_assert(sizeof(kFixedText) / sizeof(kFixedText[0]) == size_t(FixedName::kCount));

void WriteEntry(FILE* map, uint32_t id, std::string_view text) {
  if (map == nullptr) return;
  char head[16];
  char* end = std::to_chars(head, head + sizeof head, id).ptr;
  *end++ = ',';
  std::fwrite(head, 1, size_t(end - head), map);
  std::fwrite(text.data(), 1, text.size(), map);
  std::fwrite("\r\n", 1, 2, map);
}

uint32_t Lookup(std::string_view text, FILE* map) {
  NameTable& t = Names();
  auto it = t.ids.find(text);
  if (it != t.ids.end()) return it->second;
  const uint32_t id = ++t.last;
  t.ids.emplace(std::string(text), id);
  WriteEntry(map, id, text);
  return id;
}

}  // namespace

uint32_t InternName(std::string_view text, FILE* map) {
  size_t n = text.size() < kNameBufferSize - 1 ? text.size() : kNameBufferSize - 1;
  if (const void* zero = std::memchr(text.data(), '\0', n)) n = size_t(static_cast<const char*>(zero) - text.data());
  // A cut never leaves the first bytes of a character behind.
  if (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
    size_t at = n;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    n = at;
  }
  if (n == 0) return FixedNameId(FixedName::kEmpty, map);
  text = text.substr(0, n);
  if (text.find_first_of("\r\n") == std::string_view::npos) return Lookup(text, map);
  char line[kNameBufferSize];
  for (size_t i = 0; i < n; ++i) line[i] = text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
  return Lookup(std::string_view(line, n), map);
}

uint32_t FixedNameId(FixedName which, FILE* map) {
  uint32_t& id = Names().fixed[size_t(which)];
  if (id == 0) id = Lookup(kFixedText[size_t(which)], map);
  return id;
}

uint32_t NumberNameId(double key, FILE* map) {
  const bool remembered = key >= 0 && key < kRememberedNumbers && double(int(key)) == key;
  if (remembered && Names().numbers[int(key)] != 0) return Names().numbers[int(key)];
  char text[kNameBufferSize];
  const int n = std::snprintf(text, sizeof text, "[%lg]", key);
  const uint32_t id = Lookup(std::string_view(text, n > 0 ? size_t(n) : 0), map);
  if (remembered) Names().numbers[int(key)] = id;
  return id;
}

uint32_t SlotNameId(int slot, FILE* map) {
  std::vector<uint32_t>& slots = Names().slots;
  if (slot >= 0 && size_t(slot) < slots.size() && slots[size_t(slot)] != 0) return slots[size_t(slot)];
  char text[32];
  const int n = std::snprintf(text, sizeof text, "[%d]", slot);
  const uint32_t id = Lookup(std::string_view(text, size_t(n)), map);
  // Stacks are bounded, but a cache is no reason to hold a huge one.
  if (slot >= 0 && slot < 1 << 16) {
    if (size_t(slot) >= slots.size()) slots.resize(size_t(slot) + 1, 0);
    slots[size_t(slot)] = id;
  }
  return id;
}

uint32_t AddressNameId(const char* typeName, const void* address, FILE* map) {
  char text[kNameBufferSize];
  const int n = std::snprintf(text, sizeof text, "[%s:%p]", typeName != nullptr ? typeName : "?", address);
  if (n < 0) return FixedNameId(FixedName::kEmpty, map);
  return InternName(std::string_view(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1), map);
}

uint32_t LastNameId() { return Names().last; }

}  // namespace zym::lua
