// The Direct3D workers' check of a device pointer the engine hands over
// (Windows only): before anything is called through it, the pointer must
// lead to readable memory whose first entries point at code, as a COM
// object's interface table does; then the object itself must answer for
// the interface the announced renderer has. A pointer to garbage, or a
// device of another API, gives nothing instead of a crash.
#pragma once

#if defined(_WIN32)
#include <unknwn.h>
#include <windows.h>

#include <cstdint>

namespace zym {

inline bool ReadableRange(const void* p, size_t bytes) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(p, &info, sizeof info) == 0 || info.State != MEM_COMMIT) return false;
  if ((info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if ((info.Protect & readable) == 0) return false;
  const uintptr_t end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  return reinterpret_cast<uintptr_t>(p) + bytes <= end;
}

inline bool ExecutableAddress(const void* p) {
  MEMORY_BASIC_INFORMATION info{};
  if (p == nullptr || VirtualQuery(p, &info, sizeof info) == 0 || info.State != MEM_COMMIT) return false;
  const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return (info.Protect & PAGE_GUARD) == 0 && (info.Protect & executable) != 0;
}

// The object's `iid` interface with a reference of the caller's own, or
// null when the pointer does not look like a COM object or the object does
// not answer for the interface.
template <class Interface>
Interface* QueryOwnReference(void* pointer, REFIID iid) {
  constexpr size_t kAlign = alignof(void*);
  if (pointer == nullptr || reinterpret_cast<uintptr_t>(pointer) % kAlign != 0) return nullptr;
  if (!ReadableRange(pointer, sizeof(void*))) return nullptr;
  void* const* table = *static_cast<void* const* const*>(pointer);
  if (table == nullptr || reinterpret_cast<uintptr_t>(table) % kAlign != 0) return nullptr;
  // QueryInterface, AddRef and Release.
  if (!ReadableRange(table, 3 * sizeof(void*))) return nullptr;
  for (int i = 0; i < 3; ++i)
    if (!ExecutableAddress(table[i])) return nullptr;
  void* answer = nullptr;
  if (FAILED(static_cast<IUnknown*>(pointer)->QueryInterface(iid, &answer)) || answer == nullptr) return nullptr;
  return static_cast<Interface*>(answer);
}

}  // namespace zym
#endif
