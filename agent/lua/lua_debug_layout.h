// Where the fields of lua_Debug lie in each version's 64-bit layout
// (Windows x64 and Linux x86-64 agree). The tests pin these against each
// version's own header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zym::lua {

struct DebugLayout {
  size_t event;
  size_t name;
  size_t nameWhat;
  size_t what;
  size_t source;
  size_t linedefined;
  size_t shortSrc;
  size_t shortSrcSize;
  size_t iCi;           // the runtime's private link to the call's frame
  bool iCiIsPointer;    // a CallInfo pointer from 5.2 on, an index in 5.1
  size_t size;
};

// 5.1 and LuaJIT share one layout.
inline constexpr DebugLayout kLayout51{0, 8, 16, 24, 32, 48, 56, 60, 116, false, 120};
inline constexpr DebugLayout kLayout52{0, 8, 16, 24, 32, 44, 56, 60, 120, true, 128};
inline constexpr DebugLayout kLayout53 = kLayout52;
inline constexpr DebugLayout kLayout54{0, 8, 16, 24, 32, 52, 68, 60, 128, true, 136};

inline const DebugLayout& LayoutFor(int32_t version) {
  switch (version) {
    case 502:
    case 503:
      return kLayout52;
    case 504:
      return kLayout54;
    default:
      return kLayout51;
  }
}

// A record of our own for lua_getstack, big and aligned enough for every
// version.
struct alignas(16) OwnDebug {
  unsigned char bytes[256];
};
static_assert(sizeof(OwnDebug) >= kLayout54.size);

template <class T>
inline T ReadField(const void* ar, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(ar) + offset, sizeof v);
  return v;
}

inline int32_t Event(const DebugLayout& l, const void* ar) { return ReadField<int32_t>(ar, l.event); }
inline const char* Name(const DebugLayout& l, const void* ar) { return ReadField<const char*>(ar, l.name); }
inline const char* NameWhat(const DebugLayout& l, const void* ar) { return ReadField<const char*>(ar, l.nameWhat); }
inline const char* What(const DebugLayout& l, const void* ar) { return ReadField<const char*>(ar, l.what); }
inline const char* Source(const DebugLayout& l, const void* ar) { return ReadField<const char*>(ar, l.source); }
inline int32_t LineDefined(const DebugLayout& l, const void* ar) { return ReadField<int32_t>(ar, l.linedefined); }
inline const char* ShortSrc(const DebugLayout& l, const void* ar) {
  return reinterpret_cast<const char*>(static_cast<const unsigned char*>(ar) + l.shortSrc);
}
// The frame the event belongs to: equal for a call and its return (and for
// the tail calls that replaced it), different for frames open at once.
inline uintptr_t Frame(const DebugLayout& l, const void* ar) {
  if (l.iCiIsPointer) return ReadField<uintptr_t>(ar, l.iCi);
  return uintptr_t(uint32_t(ReadField<int32_t>(ar, l.iCi)));
}

}  // namespace zym::lua
