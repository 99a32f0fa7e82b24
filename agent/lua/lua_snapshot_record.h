// What a memory snapshot found, and its files. Each snapshot of a form
// rebuilds that form's record, which keeps its content until the next one.
// Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

namespace zym::lua {

// Object kinds by Lua type, and their ids in the type id map.
enum ObjectKind : int { kTableKind, kFunctionKind, kThreadKind, kUserdataKind, kKindCount };
constexpr int32_t kKindIds[kKindCount] = {101, 102, 104, 105};

// The walk's visited set: full object addresses, open addressing at most
// half full. The files name objects by the low 32 bits of their addresses,
// which two live objects may share; the walk must still tell them apart,
// or the second one's whole subtree is skipped. Clear keeps the room of
// the last snapshot so the next one does not grow it again.
class AddressSet {
 public:
  AddressSet() = default;
  AddressSet(const AddressSet&) = delete;
  AddressSet& operator=(const AddressSet&) = delete;
  ~AddressSet();
  // True when address was not in the set.
  bool Insert(uintptr_t address);
  void Clear();
  size_t size() const { return size_; }

 private:
  void Grow();
  size_t Group(uintptr_t address) const;
  // A cache line of slots each: 0 is free; the address 0 has its own flag.
  uintptr_t* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;
  size_t mask_ = 0;
  bool hasZero_ = false;
};

// One reference: the object, what held it, the name of the slot.
struct Reference {
  uint32_t object;
  uint32_t holder;
  uint32_t name;
};

struct CountRecord {
  AddressSet visited;
  uint32_t counts[kKindCount] = {};
};

struct DetailedRecord {
  AddressSet visited;
  std::vector<uint32_t> kinds[kKindCount];  // in the order of first visit
  // Every reference as met; sorted and made unique when written.
  std::vector<Reference> references;
  std::map<uint32_t, std::vector<uint32_t>> destroyed;  // metatable id -> userdata ids, in the order found
};

CountRecord& Counts();
DetailedRecord& Detailed();
void ResetCounts();
void ResetDetailed();

// The count form's block: "#frame", then "1,kind,0,count" for each kind.
void WriteCounts(FILE* objects, int32_t frame);
// The detailed form's blocks, each file only when open: the kind lists,
// the destroyed userdata by metatable, the references in ascending order.
void WriteDetailed(FILE* objects, FILE* destroyed, FILE* relations, int32_t frame);

}  // namespace zym::lua
