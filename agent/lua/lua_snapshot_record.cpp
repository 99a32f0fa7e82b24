/*
 * Holds the one count record and the one detailed record of the process, and turns them into text
 * blocks. A snapshot resets its record, the walk fills it, using the address set to enter each
 * object once, and a write function then formats it. All output goes through a buffering writer
 * that hands its last bytes to stdio when destroyed. References are sorted and stripped of
 * duplicates only at that point.
 */
#include "agent/lua/lua_snapshot_record.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

namespace zym::lua {
namespace {

constexpr size_t kMinSlots = 1024;
constexpr size_t kChunk = 1 << 20;


// "00" to "99": the millions of ids of a large snapshot are formatted two
// digits at a time.
struct DigitPairs {
  // The pair for n starts at 2 * n: 47 is at text[94] and text[95].
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = char('0' + i / 10);
      text[2 * i + 1] = char('0' + i % 10);
    }
  }
};
constexpr DigitPairs kPairs;

// Writes v without a terminator and returns the end. Digits are filled from the right, since their
// number is not known beforehand: 70305 gives "05", then "03", then "7". Ten places hold the
// largest uint32_t, 4294967295.
char* Decimal(char* out, uint32_t v) {
  char digits[10];
  char* at = digits + sizeof digits;
  while (v >= 100) {
    at -= 2;
    std::memcpy(at, kPairs.text + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    at -= 2;
    std::memcpy(at, kPairs.text + 2 * v, 2);
  } else {
    *--at = char('0' + v);
  }
  const size_t n = size_t(digits + sizeof digits - at);
  std::memcpy(out, at, n);
  return out + n;
}

// Lines gathered into large writes, not one stdio call per field.
class Writer {
 public:
  // Each line ends with a check against kChunk, so a new line starts below it and has kLineRoom
  // bytes left. That is why the methods below write without bounds checks. The longest record line
  // takes 57 bytes.
  explicit Writer(FILE* f) : f_(f) { buffer_.resize(kChunk + kLineRoom); }
  ~Writer() { Flush(); }
  void Frame(int32_t frame) {
    Put('#');
    Number(frame);
    End();
  }
  // "a,b,c,d\r\n"
  void Record(int32_t kind, uint32_t id, int32_t parent, int64_t value) {
    Number(kind);
    Put(',');
    Number(id);
    Put(',');
    Number(parent);
    Put(',');
    Number(value);
    End();
  }
  // "2,id,0,1\r\n"
  void Member(uint32_t id) {
    char* p = buffer_.data() + at_;
    *p++ = '2';
    *p++ = ',';
    p = Decimal(p, id);
    std::memcpy(p, ",0,1\r\n", 6);
    at_ = size_t(p + 6 - buffer_.data());
    if (at_ >= kChunk) Flush();
  }
  void Relation(const Reference& r) {
    char* p = buffer_.data() + at_;
    p = Decimal(p, r.object);
    *p++ = ',';
    p = Decimal(p, r.holder);
    *p++ = ',';
    p = Decimal(p, r.name);
    *p++ = '\r';
    *p++ = '\n';
    at_ = size_t(p - buffer_.data());
    if (at_ >= kChunk) Flush();
  }

 private:
  // Room for one line of four numbers.
  static constexpr size_t kLineRoom = 128;
  void Put(char c) { buffer_[at_++] = c; }
  template <class T>
  void Number(T v) {
    char* base = buffer_.data();
    at_ = size_t(std::to_chars(base + at_, base + buffer_.size(), v).ptr - base);
  }
  void End() {
    Put('\r');
    Put('\n');
    if (at_ >= kChunk) Flush();
  }
  void Flush() {
    if (at_ > 0) std::fwrite(buffer_.data(), 1, at_, f_);
    at_ = 0;
  }
  FILE* f_;
  std::string buffer_;
  size_t at_ = 0;
};

// Ascending by object, holder, name: by object in two stable counting
// passes of 16 bits (most objects have one reference), then each run of
// one object's references by holder and name.
void SortReferences(std::vector<Reference>& refs) {
  // Scratch space of equal size. Each pass swaps it with refs, so the sorted result ends in refs.
  std::vector<Reference> other(refs.size());
  std::vector<uint32_t> starts(1u << 16);
  // Low half first: the second pass is stable, so objects with equal high halves keep the order of
  // their low halves.
  for (int shift : {0, 16}) {
    std::fill(starts.begin(), starts.end(), 0u);
    for (const Reference& r : refs) ++starts[(r.object >> shift) & 0xFFFF];
    // Turns counts into first positions: counts 2, 0, 3 become 0, 2, 2.
    uint32_t sum = 0;
    for (uint32_t& s : starts) {
      const uint32_t n = s;
      s = sum;
      sum += n;
    }
    for (const Reference& r : refs) other[starts[(r.object >> shift) & 0xFFFF]++] = r;
    refs.swap(other);
  }
  for (size_t i = 0; i < refs.size();) {
    size_t j = i + 1;
    while (j < refs.size() && refs[j].object == refs[i].object) ++j;
    if (j - i > 1) {
      std::sort(refs.begin() + std::ptrdiff_t(i), refs.begin() + std::ptrdiff_t(j), [](const Reference& a, const Reference& b) {
        return a.holder != b.holder ? a.holder < b.holder : a.name < b.name;
      });
    }
    i = j;
  }
}

}  // namespace

// The slots go in groups of one cache line: an address is looked for from
// the start of its group, so a probe seldom touches a second line.
constexpr size_t kGroupSlots = 64 / sizeof(uintptr_t);
constexpr std::align_val_t kLine{64};

AddressSet::~AddressSet() { ::operator delete[](slots_, kLine); }

// Multiplicative hashing, the product's bits from 29 up, which every bit
// of a user-space address reaches.
size_t AddressSet::Group(uintptr_t address) const {
  // The mask works only because the capacity is a power of two. Clearing the low bits then rounds
  // down to the first slot of a group.
  return static_cast<size_t>((uint64_t(address) * 0x9E3779B97F4A7C15ull) >> 29) & mask_ & ~(kGroupSlots - 1);
}

bool AddressSet::Insert(uintptr_t address) {
  // Zero marks a free slot, so this address can't be stored in the table.
  if (address == 0) {
    if (hasZero_) return false;
    hasZero_ = true;
    ++size_;
    return true;
  }
  // Checked before the search, so slots_ is allocated by the first nonzero address and a free slot
  // always ends the probe. With 1024 slots the 512th entry still fits; the next nonzero address,
  // even a repeated one, doubles the table.
  if ((size_ + 1) * 2 > capacity_) Grow();
  for (size_t i = Group(address);; i = (i + 1) & mask_) {
    if (slots_[i] == address) return false;
    if (slots_[i] == 0) {
      slots_[i] = address;
      ++size_;
      return true;
    }
  }
}

void AddressSet::Clear() {
  std::fill(slots_, slots_ + capacity_, uintptr_t(0));
  size_ = 0;
  hasZero_ = false;
}

void AddressSet::Grow() {
  const size_t capacity = std::max(kMinSlots, capacity_ * 2);
  // Allocated before any member changes, so the set stays intact if this throws.
  auto* slots = static_cast<uintptr_t*>(::operator new[](capacity * sizeof(uintptr_t), kLine));
  std::fill(slots, slots + capacity, uintptr_t(0));
  uintptr_t* old = slots_;
  const size_t oldCapacity = capacity_;
  slots_ = slots;
  capacity_ = capacity;
  // Must be set before the loop, as Group places addresses by the new mask.
  mask_ = capacity - 1;
  for (size_t k = 0; k < oldCapacity; ++k) {
    const uintptr_t address = old[k];
    if (address == 0) continue;
    // The old addresses are distinct, so only a free slot is looked for, and size_ stays as it is.
    size_t i = Group(address);
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = address;
  }
  ::operator delete[](old, kLine);
}

CountRecord& Counts() {
  static CountRecord* r = new CountRecord;  // lives until the process ends
  return *r;
}

DetailedRecord& Detailed() {
  static DetailedRecord* r = new DetailedRecord;
  return *r;
}

void ResetCounts() {
  CountRecord& r = Counts();
  r.visited.Clear();
  for (uint32_t& c : r.counts) c = 0;
}

void ResetDetailed() {
  DetailedRecord& r = Detailed();
  r.visited.Clear();
  // The vectors keep their capacity for the next snapshot.
  for (auto& list : r.kinds) list.clear();
  r.references.clear();
  r.destroyed.clear();
}

void WriteCounts(FILE* objects, int32_t frame) {
  if (objects == nullptr) return;
  const CountRecord& r = Counts();
  Writer w(objects);
  w.Frame(frame);
  for (int k = 0; k < kKindCount; ++k) w.Record(1, uint32_t(kKindIds[k]), 0, r.counts[k]);
}

void WriteDetailed(FILE* objects, FILE* destroyed, FILE* relations, int32_t frame) {
  DetailedRecord& r = Detailed();
  if (objects != nullptr) {
    Writer w(objects);
    w.Frame(frame);
    for (int k = 0; k < kKindCount; ++k) {
      // The count field is 0 here; the member lines that follow carry the objects.
      w.Record(1, uint32_t(kKindIds[k]), 0, 0);
      for (uint32_t id : r.kinds[k]) w.Member(id);
    }
  }
  if (destroyed != nullptr) {
    {
      // The inner block destroys the writer before fflush; otherwise its last lines would reach
      // the stream after the flush.
      Writer w(destroyed);
      w.Frame(frame);
      for (const auto& [metatable, list] : r.destroyed) {
        w.Record(1, metatable, 0, 0);
        for (uint32_t id : list) w.Member(id);
      }
    }
    std::fflush(destroyed);
  }
  if (relations != nullptr) {
    auto& refs = r.references;
    // Sorting comes first because std::unique drops only neighbouring duplicates. Both steps
    // change the record itself, so it no longer has the order of the walk.
    SortReferences(refs);
    refs.erase(std::unique(refs.begin(), refs.end(),
                           [](const Reference& a, const Reference& b) {
                             return a.object == b.object && a.holder == b.holder && a.name == b.name;
                           }),
               refs.end());
    {
      Writer w(relations);
      w.Frame(frame);
      for (const Reference& ref : refs) w.Relation(ref);
    }
    std::fflush(relations);
  }
}

}  // namespace zym::lua
