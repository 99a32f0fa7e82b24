#include "agent/lua/lua_snapshot_names.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace zym::lua {
namespace {

constexpr uint32_t kFirstNameId = 2001;
// Integer keys below this have their name ids remembered by value (a
// table's array part names every index).
constexpr uint32_t kRememberedNumbers = 1u << 22;
// String keys have theirs remembered by the address of the text, which
// Lua keeps one copy of per string; a hit is checked against the text, so
// a string freed and another made at its address is never misnamed.
constexpr size_t kRememberedTexts = 1u << 14;

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct RememberedText {
  const char* address = nullptr;
  const std::string* text = nullptr;  // the name table's own copy
  uint32_t id = 0;
};

struct NameTable {
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> ids;
  uint32_t last = kFirstNameId - 1;
  uint32_t fixed[size_t(FixedName::kCount)] = {};
  std::vector<uint32_t> numbers;  // grown to the largest index met
  std::vector<uint32_t> slots;
  std::vector<RememberedText> texts = std::vector<RememberedText>(kRememberedTexts);
  // New names' lines not yet written, and the map they go to: a snapshot
  // that names a million slots writes them in large pieces, not a stdio
  // call each.
  std::string pending;
  FILE* pendingMap = nullptr;
};

constexpr size_t kPendingLimit = 1 << 20;

void WritePending(NameTable& t) {
  if (!t.pending.empty() && t.pendingMap != nullptr) std::fwrite(t.pending.data(), 1, t.pending.size(), t.pendingMap);
  t.pending.clear();
}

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
  NameTable& t = Names();
  if (map != t.pendingMap) {
    WritePending(t);
    t.pendingMap = map;
  }
  char line[16 + kNameBufferSize + 2];
  char* end = std::to_chars(line, line + 16, id).ptr;
  *end++ = ',';
  const size_t n = std::min(text.size(), kNameBufferSize);
  std::memcpy(end, text.data(), n);
  end += n;
  *end++ = '\r';
  *end++ = '\n';
  t.pending.append(line, size_t(end - line));
  if (t.pending.size() >= kPendingLimit) WritePending(t);
}

// The table's entry for text, made (and written to map) when new.
const std::pair<const std::string, uint32_t>& Entry(std::string_view text, FILE* map) {
  NameTable& t = Names();
  auto it = t.ids.find(text);
  if (it != t.ids.end()) return *it;
  const uint32_t id = ++t.last;
  it = t.ids.emplace(std::string(text), id).first;
  WriteEntry(map, id, text);
  return *it;
}

// Integers below this have "[n]" as their text, which no other number
// prints (from 1e6 on "%lg" gives several integers one text).
constexpr uint32_t kDecimalNumbers = 1000000;

// n when text is "[n]" for an n below kDecimalNumbers in its own decimal
// form, else -1: those texts are named by number, without a table entry.
int32_t DecimalKey(std::string_view text) {
  if (text.size() < 3 || text.size() > 8 || text.front() != '[' || text.back() != ']') return -1;
  if (text[1] == '0' && text.size() != 3) return -1;
  int32_t n = 0;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// The id of "[n]" for n below kDecimalNumbers, remembered by value: the
// first snapshot of a large array names every index, which a text table
// would hold an entry each for.
uint32_t DecimalNameId(uint32_t n, FILE* map) {
  NameTable& t = Names();
  std::vector<uint32_t>& numbers = t.numbers;
  if (n < numbers.size() && numbers[n] != 0) return numbers[n];
  char text[16];
  text[0] = '[';
  char* end = std::to_chars(text + 1, text + 15, n).ptr;
  *end++ = ']';
  const uint32_t id = ++t.last;
  WriteEntry(map, id, std::string_view(text, size_t(end - text)));
  if (n >= numbers.size()) numbers.resize(std::min<size_t>(std::max<size_t>(n + 1, numbers.size() * 2), kRememberedNumbers), 0);
  numbers[n] = id;
  return id;
}

uint32_t Lookup(std::string_view text, FILE* map) {
  if (const int32_t n = DecimalKey(text); n >= 0) return DecimalNameId(uint32_t(n), map);
  return Entry(text, map).second;
}

}  // namespace

void WriteNewNames() { WritePending(Names()); }

void ResetNamesForTesting() { Names() = NameTable(); }

uint32_t InternName(std::string_view text, FILE* map) {
  RememberedText& r =
      Names().texts[(reinterpret_cast<uintptr_t>(text.data()) * 0x9E3779B97F4A7C15ull >> 40) & (kRememberedTexts - 1)];
  if (r.address == text.data() && r.text != nullptr && text.size() < kNameBufferSize - 1 && *r.text == text) {
    return r.id;
  }
  // A text that an integer key prints keeps that key's one id.
  if (const int32_t n = text.empty() || text[0] != '[' ? -1 : DecimalKey(text); n >= 0) return DecimalNameId(uint32_t(n), map);
  size_t n = text.size() < kNameBufferSize - 1 ? text.size() : kNameBufferSize - 1;
  if (const void* zero = std::memchr(text.data(), '\0', n)) n = size_t(static_cast<const char*>(zero) - text.data());
  // A cut never leaves the first bytes of a character behind.
  if (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
    size_t at = n;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    n = at;
  }
  if (n == 0) return FixedNameId(FixedName::kEmpty, map);
  if (n == text.size() && text.find_first_of("\r\n") == std::string_view::npos) {
    const auto& entry = Entry(text, map);
    r = {text.data(), &entry.first, entry.second};
    return entry.second;
  }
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
  std::vector<uint32_t>& numbers = Names().numbers;
  const bool remembered =
      key >= 0 && !std::signbit(key) && key < kRememberedNumbers && double(uint32_t(key)) == key;
  const size_t index = remembered ? size_t(key) : 0;
  if (remembered && index < numbers.size() && numbers[index] != 0) return numbers[index];
  // What "%lg" prints for an integer of six digits or fewer.
  if (remembered && key < kDecimalNumbers) return DecimalNameId(uint32_t(key), map);
  char text[kNameBufferSize];
  const int n = std::snprintf(text, sizeof text, "[%lg]", key);
  const uint32_t id = Lookup(std::string_view(text, n > 0 ? size_t(n) : 0), map);
  if (remembered) {
    if (index >= numbers.size()) numbers.resize(std::min<size_t>(std::max(index + 1, numbers.size() * 2), kRememberedNumbers), 0);
    numbers[index] = id;
  }
  return id;
}

uint32_t SlotNameId(int slot, FILE* map) {
  // The text of an integer key: one id for both.
  if (slot >= 0 && uint32_t(slot) < kDecimalNumbers) return DecimalNameId(uint32_t(slot), map);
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

}  // namespace zym::lua
