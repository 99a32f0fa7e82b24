#include "agent/calltree/name_keys.h"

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

}  // namespace

NameKey InternName(const char* name) {
  if (name == nullptr) return 0;
  // Bounded scan: only the first 200 bytes take part in the name.
  size_t length = 0;
  while (length < kMaxNameBytes && name[length] != '\0') ++length;
  const std::string_view cut(name, length);

  NameTables& t = Tables();
  std::lock_guard<std::mutex> hold(t.lock);
  if (auto it = t.intern.find(cut); it != t.intern.end()) return it->second;
  const NameKey key = AllocateKey();
  if (key == 0) return 0;
  try {
    auto [at, inserted] = t.intern.emplace(std::string(cut), key);
    if (!inserted) {
      FreeKey(key);
      return at->second;
    }
    try {
      t.names.emplace(key, std::string(cut));
    } catch (...) {
      t.intern.erase(at);
      throw;
    }
  } catch (...) {
    CountDrop(DropCause::kException);
    FreeKey(key);
    return 0;
  }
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
