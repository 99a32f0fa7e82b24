#include "agent/calltree/name_keys.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "agent/base/boundary.h"

namespace zym {
namespace {

// The background writer reads names while the main thread and any thread
// that registers samples add them, so both maps share one lock.
struct NameTables {
  std::mutex lock;
  std::map<std::string, NameKey, std::less<>> intern;
  std::map<NameKey, std::string> names;
};

NameTables& Tables() {
  static NameTables* tables = new NameTables;  // lives until the process ends
  return *tables;
}

NameKey AllocateKey() {
  char* block = new (std::nothrow) char[1];
  if (block == nullptr) return 0;
  *block = 0;
  return NameKey(reinterpret_cast<uintptr_t>(block));
}

void FreeKey(NameKey key) { delete[] reinterpret_cast<char*>(uintptr_t(key)); }

// Bounded scan: only the first 200 bytes take part in the name.
size_t CutLength(const char* name) {
  size_t length = 0;
  while (length < kMaxNameBytes && name[length] != '\0') ++length;
  return length;
}

// The key for cut, and in *text the intern table's copy of it, which stays
// where it is until the process ends (entries are never removed).
NameKey InternCut(std::string_view cut, const char** text) {
  NameTables& t = Tables();
  std::lock_guard<std::mutex> hold(t.lock);
  if (auto it = t.intern.find(cut); it != t.intern.end()) {
    *text = it->first.data();
    return it->second;
  }
  const NameKey key = AllocateKey();
  if (key == 0) return 0;
  try {
    auto [at, inserted] = t.intern.emplace(std::string(cut), key);
    if (!inserted) {
      FreeKey(key);
      *text = at->first.data();
      return at->second;
    }
    try {
      t.names.emplace(key, std::string(cut));
    } catch (...) {
      t.intern.erase(at);
      throw;
    }
    *text = at->first.data();
  } catch (...) {
    CountDrop(DropCause::kException);
    FreeKey(key);
    return 0;
  }
  return key;
}

uint64_t Load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

uint32_t Load32(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// 64 x 64 -> 128-bit multiply, folded: a full mix in one multiply.
uint64_t Mix(uint64_t a, uint64_t b) {
  const unsigned __int128 m = (unsigned __int128)a * b;
  return uint64_t(m) ^ uint64_t(m >> 64);
}

// Sixteen bytes a step in two independent lanes, the last (partial) step
// read as the final sixteen bytes, so no byte loop and a short chain of
// multiplies: the main thread pays this on every push by name.
uint64_t HashName(const char* p, size_t n) {
  constexpr uint64_t k0 = 0xA0761D6478BD642Full, k1 = 0xE7037ED1A0B428DBull, k2 = 0x8EBC6AF09C88C6E3ull;
  uint64_t a, b;
  if (n >= 16) {
    uint64_t h = k2 ^ n;
    size_t i = 0;
    for (; i + 16 < n; i += 16) h = Mix(Load64(p + i) ^ k0, Load64(p + i + 8) ^ h);
    a = Load64(p + n - 16) ^ h;
    b = Load64(p + n - 8);
  } else if (n >= 8) {
    a = Load64(p);
    b = Load64(p + n - 8);
  } else if (n >= 4) {
    a = Load32(p);
    b = Load32(p + n - 4);
  } else if (n > 0) {
    a = (uint64_t(uint8_t(p[0])) << 16) | (uint64_t(uint8_t(p[n / 2])) << 8) | uint8_t(p[n - 1]);
    b = 0;
  } else {
    a = b = 0;
  }
  return Mix(a ^ k0 ^ n, b ^ k1);
}

// Whether n bytes at p and q agree, a word at a time with the last word
// read as the final eight bytes.
bool SameBytes(const char* p, const char* q, size_t n) {
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (Load64(p + i) != Load64(q + i)) return false;
    }
    return Load64(p + n - 8) == Load64(q + n - 8);
  }
  if (n >= 4) return Load32(p) == Load32(q) && Load32(p + n - 4) == Load32(q + n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

// One cache line: a name of up to 40 bytes is compared in the entry
// itself, a longer one with the intern table's copy.
constexpr size_t kInlineName = 40;
struct alignas(64) CachedName {
  uint64_t hash;
  NameKey key;  // 0 marks a free slot
  size_t length;
  union {
    char inlineText[kInlineName];
    const char* text;  // the intern table's copy, for longer names
  };
  const char* Text() const { return length <= kInlineName ? inlineText : text; }
};

// Open addressing, at most half full; the main thread's alone, so in lines
// of its own.
struct alignas(64) MainThreadNames {
  CachedName* slots = nullptr;
  size_t mask = 0;
  size_t used = 0;
};
constinit MainThreadNames gMainNames;

// Doubles the table; false when it cannot grow (the name is then simply not
// cached).
bool GrowMainNames() {
  MainThreadNames& c = gMainNames;
  const size_t capacity = c.slots == nullptr ? 256 : (c.mask + 1) * 2;
  CachedName* slots = new (std::nothrow) CachedName[capacity]();
  if (slots == nullptr) return false;
  for (size_t i = 0; c.slots != nullptr && i <= c.mask; ++i) {
    if (c.slots[i].key == 0) continue;
    size_t at = c.slots[i].hash & (capacity - 1);
    while (slots[at].key != 0) at = (at + 1) & (capacity - 1);
    slots[at] = c.slots[i];
  }
  delete[] c.slots;
  c.slots = slots;
  c.mask = capacity - 1;
  return true;
}

}  // namespace

NameKey InternName(const char* name) {
  if (name == nullptr) return 0;
  const char* text = nullptr;
  return InternCut(std::string_view(name, CutLength(name)), &text);
}

NameKey InternNameOnMainThread(const char* name) {
  if (name == nullptr) return 0;
  // The C library's vectorised scan; only the first 200 bytes count.
  const size_t length = strnlen(name, kMaxNameBytes);
  const uint64_t hash = HashName(name, length);
  MainThreadNames& c = gMainNames;
  if (c.slots != nullptr) {
    for (size_t at = hash & c.mask;; at = (at + 1) & c.mask) {
      const CachedName& e = c.slots[at];
      if (e.key == 0) break;
      if (e.hash == hash && e.length == length && SameBytes(e.Text(), name, length)) return e.key;
    }
  }
  const char* text = nullptr;
  const NameKey key = InternCut(std::string_view(name, length), &text);
  if (key == 0 || text == nullptr) return key;
  if ((c.used + 1) * 2 > (c.slots == nullptr ? 0 : c.mask + 1) && !GrowMainNames()) return key;
  size_t at = hash & c.mask;
  while (c.slots[at].key != 0) at = (at + 1) & c.mask;
  CachedName& e = c.slots[at];
  e.hash = hash;
  e.key = key;
  e.length = length;
  if (length <= kInlineName) {
    std::memcpy(e.inlineText, name, length);
  } else {
    e.text = text;
  }
  ++c.used;
  return key;
}

NameKey NewNamedKey(std::string_view text) {
  const NameKey key = AllocateKey();
  if (key == 0) return 0;
  if (!EnterKeyName(key, text)) {
    FreeKey(key);
    return 0;
  }
  return key;
}

bool EnterKeyName(NameKey key, std::string_view text) {
  NameTables& t = Tables();
  std::lock_guard<std::mutex> hold(t.lock);
  try {
    return t.names.emplace(key, std::string(text)).second;
  } catch (...) {
    CountDrop(DropCause::kException);
    return false;
  }
}

bool KeyName(NameKey key, std::string* text) {
  NameTables& t = Tables();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.names.find(key);
  if (it == t.names.end()) return false;
  try {
    *text = it->second;
  } catch (...) {
    CountDrop(DropCause::kException);
    return false;
  }
  return true;
}

}  // namespace zym
