// The names of the references a detailed memory snapshot records: one id
// per distinct text, handed out from 2001 on and never reused, so a name
// keeps its id across snapshots for the life of the process. Each new name
// is written once to the name id map as "id,text" (by WriteNewNames at the
// latest). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace zym::lua {

// Names are built in a buffer of this size: 511 bytes and the terminator.
constexpr size_t kNameBufferSize = 512;

// The names that do not depend on a key.
enum class FixedName : uint8_t {
  kRegistry,     // "[registry]"
  kMetatable,    // "[metatable]"
  kKey,          // "[key]"
  kNil,          // "[nil]"
  kTrue,         // "[true]"
  kFalse,        // "[false]"
  kEnvironment,  // "[environment]"
  kUpvalue,      // "[upvalue]", for an upvalue without a name
  kUservalue,    // "[uservalue]"
  kEmpty,        // "[\"\"]", for a value under the empty string key
  kCount
};

// The id of a name text, a new one (written to map when it is open) for a
// text not met before. The text is cut where a C string would end (at its
// first zero byte) and to 511 bytes, at a character boundary of UTF-8;
// carriage returns and line feeds become spaces so that a name is always
// one line of the map. An empty result is the name "[\"\"]". Never fails.
uint32_t InternName(std::string_view text, FILE* map);

uint32_t FixedNameId(FixedName which, FILE* map);
// "[%lg]" of a number key; integers below 2^22 are remembered by value,
// and those below 10^6 ("[n]") have no entry in the text table.
uint32_t NumberNameId(double key, FILE* map);
// "[%d]" of a coroutine's stack slot (1 = bottom).
uint32_t SlotNameId(int slot, FILE* map);
// "[%s:%p]" of a key of any other type: its type name and address.
uint32_t AddressNameId(const char* typeName, const void* address, FILE* map);

// Writes the lines of the names made since the last call to their map;
// the names above may hold them back until then. Every snapshot calls it
// before it returns, whatever became of its walk: the ids are handed out.
void WriteNewNames();

// Forgets every name, so that ids start from 2001 again; lines not yet
// written are dropped. Tests only (ResetLuaForTesting).
void ResetNamesForTesting();

}  // namespace zym::lua
