#include "agent/calltree/name_keys.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// One cache line. A short name (up to 47 bytes) sits in the first 48
// bytes zero-padded, as the lookup reads it, so that it is compared there
// sixteen bytes at a time; a longer one keeps the intern table's copy and
// its length there, behind a first byte 0 and a second byte 1, which no
// padded name has (its first NUL is followed by zeros only). A name whose
// NUL lies in chunk k then matches an entry if chunks 0 to k agree: the
// entry's NUL sits at the same place, so the rest of it is zeros too.
constexpr size_t kChunk = 16;
constexpr size_t kShortChunks = 3;
constexpr size_t kShortMax = kShortChunks * kChunk - 1;
struct alignas(64) CachedName {
  alignas(16) unsigned char bytes[kShortChunks * kChunk];
  NameKey key;  // 0 marks a free slot
  uint64_t hash;

  bool IsLong() const { return bytes[0] == 0 && bytes[1] == 1; }
  size_t LongLength() const {
    size_t n;
    std::memcpy(&n, bytes + 16, sizeof n);
    return n;
  }
  const char* LongText() const {
    const char* t;
    std::memcpy(&t, bytes + 8, sizeof t);
    return t;
  }
  void SetLong(const char* text, size_t length) {
    std::memset(bytes, 0, sizeof bytes);
    bytes[1] = 1;
    std::memcpy(bytes + 8, &text, sizeof text);
    std::memcpy(bytes + 16, &length, sizeof length);
  }
};
static_assert(sizeof(CachedName) == 64);

// Open addressing, at most half full; the main thread's alone, so in lines
// of its own.
struct alignas(64) MainThreadNames {
  CachedName* slots = nullptr;
  size_t mask = 0;
  unsigned shift = 64;  // a hash's home slot is its top bits: hash >> shift
  size_t used = 0;
  size_t Home(uint64_t hash) const { return size_t(hash >> shift); }
};
constinit MainThreadNames gMainNames;

// Doubles the table; false when it cannot grow (the name is then simply not
// cached).
bool GrowMainNames() {
  MainThreadNames& c = gMainNames;
  const unsigned shift = c.slots == nullptr ? 64 - 8 : c.shift - 1;
  const size_t capacity = size_t(1) << (64 - shift);
  CachedName* slots = new (std::nothrow) CachedName[capacity]();
  if (slots == nullptr) return false;
  for (size_t i = 0; c.slots != nullptr && i <= c.mask; ++i) {
    if (c.slots[i].key == 0) continue;
    size_t at = size_t(c.slots[i].hash >> shift);
    while (slots[at].key != 0) at = (at + 1) & (capacity - 1);
    slots[at] = c.slots[i];
  }
  delete[] c.slots;
  c.slots = slots;
  c.mask = capacity - 1;
  c.shift = shift;
  return true;
}

// A free slot for the hash, the table grown first when it would be more
// than half full; null when it cannot grow.
CachedName* FreeSlot(uint64_t hash) {
  MainThreadNames& c = gMainNames;
  if ((c.used + 1) * 2 > (c.slots == nullptr ? 0 : c.mask + 1) && !GrowMainNames()) return nullptr;
  size_t at = c.Home(hash);
  while (c.slots[at].key != 0) at = (at + 1) & c.mask;
  ++c.used;
  return &c.slots[at];
}

// Names longer than a short one, and every name where there is no SSE2:
// the length first, then the hash, then the compare.
__attribute__((noinline)) NameKey LongNameOnMainThread(const char* name) {
  // The C library's vectorised scan; only the first 200 bytes count.
  const size_t length = strnlen(name, kMaxNameBytes);
  const uint64_t hash = HashName(name, length);
  const MainThreadNames& c = gMainNames;
  if (c.slots != nullptr) {
    for (size_t at = c.Home(hash);; at = (at + 1) & c.mask) {
      const CachedName& e = c.slots[at];
      if (e.key == 0) break;
      if (e.hash == hash && e.IsLong() && e.LongLength() == length && SameBytes(e.LongText(), name, length)) {
        return e.key;
      }
    }
  }
  const char* text = nullptr;
  const NameKey key = InternCut(std::string_view(name, length), &text);
  if (key == 0 || text == nullptr) return key;
  if (CachedName* e = FreeSlot(hash)) {
    e->hash = hash;
    e->key = key;
    e->SetLong(text, length);
  }
  return key;
}

#if defined(__SSE2__)

// The short-name reader reads past the NUL, never into another page, so
// the sanitizers are told to look away.
#define ZYM_READS_PAST_NUL __attribute__((no_sanitize("address", "thread")))

constexpr uintptr_t kPageBytes = 4096;  // the smallest page there is

// Sixteen bytes from q, which may run past the NUL within q's page.
ZYM_READS_PAST_NUL inline __m128i LoadChunk(const char* q) {
  __m128i v;
  __builtin_memcpy(&v, q, sizeof v);
  return v;
}

// v's bytes before its first NUL, the rest cleared; zeros is
// _mm_cmpeq_epi8(v, 0). Without a detour through a bit mask, to keep the
// chain from the load to the hash short: in each 64-bit lane, zeros - 1
// borrows through exactly the bytes below the lane's first zero byte, so
// ~zeros & (zeros - 1) keeps those; the high lane is then kept only where
// the low lane had no NUL, which its top byte tells.
inline __m128i BeforeNul(__m128i v, __m128i zeros) {
  const __m128i inLane = _mm_andnot_si128(zeros, _mm_sub_epi64(zeros, _mm_set1_epi64x(1)));
  const __m128i lowLaneWhole = _mm_srai_epi32(_mm_shuffle_epi32(inLane, _MM_SHUFFLE(1, 1, 1, 1)), 31);
  const __m128i highKept = _mm_or_si128(lowLaneWhole, _mm_set_epi64x(0, -1));
  return _mm_and_si128(v, _mm_and_si128(inLane, highKept));
}

// The chunks folded into 64 bits, turned so that the same byte in two
// chunks lands in different places, then one multiply whose top bits pick
// the slot. Chunks after the NUL's (last) are zeros and left out. The
// padding makes the length part of the bytes. A collision costs only a
// second probe.
template <int last>
inline uint64_t HashShort(__m128i c0, __m128i c1, __m128i c2) {
  __m128i x = c0;
  if (last >= 1) x = _mm_xor_si128(x, _mm_shuffle_epi32(c1, _MM_SHUFFLE(1, 0, 3, 2)));
  if (last >= 2) x = _mm_xor_si128(x, _mm_shuffle_epi32(c2, _MM_SHUFFLE(2, 1, 0, 3)));
  const __m128i folded = _mm_xor_si128(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
  return uint64_t(_mm_cvtsi128_si64(folded)) * 0x9E3779B97F4A7C15ull;
}

// Whether chunks 0 to last of the entry are the name's.
template <int last>
inline bool SameChunks(const CachedName& e, __m128i c0, __m128i c1, __m128i c2) {
  const __m128i* b = reinterpret_cast<const __m128i*>(e.bytes);
  __m128i same = _mm_cmpeq_epi8(_mm_load_si128(b), c0);
  if (last >= 1) same = _mm_and_si128(same, _mm_cmpeq_epi8(_mm_load_si128(b + 1), c1));
  if (last >= 2) same = _mm_and_si128(same, _mm_cmpeq_epi8(_mm_load_si128(b + 2), c2));
  return _mm_movemask_epi8(same) == 0xFFFF;
}

// A short name the table does not hold yet. The chunks come by value, so
// that a hit need not store them.
__attribute__((noinline)) NameKey AddShortName(const char* name, __m128i c0, __m128i c1, __m128i c2, uint64_t hash) {
  const char* text = nullptr;
  const NameKey key = InternCut(std::string_view(name, strnlen(name, kShortMax)), &text);
  if (key == 0 || text == nullptr) return key;
  if (CachedName* e = FreeSlot(hash)) {
    e->hash = hash;
    e->key = key;
    _mm_store_si128(reinterpret_cast<__m128i*>(e->bytes), c0);
    _mm_store_si128(reinterpret_cast<__m128i*>(e->bytes) + 1, c1);
    _mm_store_si128(reinterpret_cast<__m128i*>(e->bytes) + 2, c2);
  }
  return key;
}

// The key for a short name whose NUL lies in chunk last (later chunks are
// zeros).
template <int last>
inline NameKey FindShort(const char* name, __m128i c0, __m128i c1, __m128i c2) {
  const uint64_t hash = HashShort<last>(c0, c1, c2);
  const MainThreadNames& c = gMainNames;
  if (c.slots != nullptr) {
    for (size_t at = c.Home(hash);; at = (at + 1) & c.mask) {
      const CachedName& e = c.slots[at];
      if (e.key == 0) break;
      if (SameChunks<last>(e, c0, c1, c2)) return e.key;
    }
  }
  return AddShortName(name, c0, c1, c2, hash);
}

// Finds the NUL while it reads the name's bytes from read (the name
// itself, or a copy of its first 48 bytes): 48 bytes at most, all from the
// page read starts in. A name of up to 47 bytes is then hashed and looked
// up as it is in registers; a longer one goes the long way round.
ZYM_READS_PAST_NUL inline NameKey InternShort(const char* read, const char* name) {
  static_assert(kShortChunks == 3);
  const __m128i zero = _mm_setzero_si128();
  const __m128i c0 = LoadChunk(read);
  const __m128i zeros0 = _mm_cmpeq_epi8(c0, zero);
  if (_mm_movemask_epi8(zeros0) != 0) return FindShort<0>(name, BeforeNul(c0, zeros0), zero, zero);
  const __m128i c1 = LoadChunk(read + kChunk);
  const __m128i zeros1 = _mm_cmpeq_epi8(c1, zero);
  if (_mm_movemask_epi8(zeros1) != 0) return FindShort<1>(name, c0, BeforeNul(c1, zeros1), zero);
  const __m128i c2 = LoadChunk(read + 2 * kChunk);
  const __m128i zeros2 = _mm_cmpeq_epi8(c2, zero);
  if (_mm_movemask_epi8(zeros2) != 0) return FindShort<2>(name, c0, c1, BeforeNul(c2, zeros2));
  return LongNameOnMainThread(name);
}

// Whether 48 bytes from name could run into the next page, which need not
// be mapped.
inline bool NearPageEnd(const char* name) {
  return (reinterpret_cast<uintptr_t>(name) & (kPageBytes - 1)) > kPageBytes - kShortChunks * kChunk;
}

// A name near a page's end: its first 48 bytes up to the NUL are copied
// one by one, zeros after them, and the copy is read instead. Rare, so out
// of the way.
__attribute__((noinline)) NameKey InternNearPageEnd(const char* name) {
  alignas(16) char copy[kShortChunks * kChunk] = {};
  for (size_t i = 0; i < sizeof copy && name[i] != '\0'; ++i) copy[i] = name[i];
  return InternShort(copy, name);
}

#endif

}  // namespace

NameKey InternName(const char* name) {
  if (name == nullptr) return 0;
  const char* text = nullptr;
  return InternCut(std::string_view(name, CutLength(name)), &text);
}

// A short name is found, measured, hashed and compared in one pass over
// its bytes; a longer one goes the long way round.
NameKey InternNameOnMainThread(const char* name) {
  if (name == nullptr) return 0;
#if defined(__SSE2__)
  if (NearPageEnd(name)) return InternNearPageEnd(name);
  return InternShort(name, name);
#else
  return LongNameOnMainThread(name);
#endif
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
