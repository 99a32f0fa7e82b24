// Name keys: the address of a one-byte block allocated once per distinct
// name and never freed. The intern table maps text to key; the key name
// map gives the text printed for a key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zym {

using NameKey = uint64_t;  // 0 is "no key"

// Names are cut to this many bytes before they are interned.
constexpr size_t kMaxNameBytes = 200;

// The key for a name (NUL-terminated), made on first use; 0 for a null name
// or when the tables cannot grow. Two names that agree in their first 200
// bytes share one key. Any thread.
NameKey InternName(const char* name);

// The same key as InternName, looked up first in a table that only the
// main thread reads or writes: a name seen before costs one hash and one
// compare and takes no lock. Main thread only.
NameKey InternNameOnMainThread(const char* name);

// A fresh key whose printed text is `text`, entered in the key name map
// only (never in the intern table): numbered samples and engine markers
// make their keys this way. 0 when the map cannot grow.
NameKey NewNamedKey(std::string_view text);

// Enters key -> text unless the key already has a text; false when it had
// one or the map cannot grow.
bool EnterKeyName(NameKey key, std::string_view text);

// The text for a key; false when the key name map holds none.
bool KeyName(NameKey key, std::string* text);

}  // namespace zym
