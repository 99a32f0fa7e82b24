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

// Eight bytes at a time; names that share a long prefix still differ in
// the hash, so a probe compares text about once.
uint64_t HashName(const char* p, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (n != 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  }
  return h ^ (h >> 29);
}

struct CachedName {
  uint64_t hash;
  const char* text;  // the intern table's copy
  size_t length;
  NameKey key;  // 0 marks a free slot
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
  const size_t length = CutLength(name);
  const uint64_t hash = HashName(name, length);
  MainThreadNames& c = gMainNames;
  if (c.slots != nullptr) {
    for (size_t at = hash & c.mask;; at = (at + 1) & c.mask) {
      const CachedName& e = c.slots[at];
      if (e.key == 0) break;
      if (e.hash == hash && e.length == length && std::memcmp(e.text, name, length) == 0) return e.key;
    }
  }
  const char* text = nullptr;
  const NameKey key = InternCut(std::string_view(name, length), &text);
  if (key == 0 || text == nullptr) return key;
  if ((c.used + 1) * 2 > (c.slots == nullptr ? 0 : c.mask + 1) && !GrowMainNames()) return key;
  size_t at = hash & c.mask;
  while (c.slots[at].key != 0) at = (at + 1) & c.mask;
  c.slots[at] = CachedName{hash, text, length, key};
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
