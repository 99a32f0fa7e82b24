#include "agent/instrumentation/custom_values.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "agent/base/channels.h"
#include "agent/base/record_format.h"
#include "agent/base/session.h"

namespace zym {
namespace {

constexpr size_t kMaxNameLength = 200;

// One logged value. The group decides how the stored fields are read, so a
// plain struct serves all five kinds.
struct ValueInfo {
  bool logged = false;
  int64_t integer = 0;
  uint8_t flag = 0;
  float components[3] = {0, 0, 0};
};

// Ids are the low 32 bits of addresses. The group ids and the copies of the
// value names all come from these blocks, so no two ids share those bits:
// an allocator that keeps objects of different sizes in regions far apart
// (sanitizers do, and large heaps may) could otherwise repeat them. Main
// thread only; nothing is freed.
class NameBlocks {
 public:
  const char* Copy(std::string_view text) {
    char* p = Take(text.size() + 1);
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
  }
  const void* Token() { return Take(1); }

 private:
  static constexpr size_t kBlockSize = 64 * 1024;
  char* Take(size_t n) {
    if (next_ == nullptr || size_t(end_ - next_) < n) {
      next_ = new char[kBlockSize];
      end_ = next_ + kBlockSize;
    }
    char* p = next_;
    next_ += n;
    return p;
  }
  char* next_ = nullptr;
  char* end_ = nullptr;
};

NameBlocks& Blocks() {
  static NameBlocks* blocks = new NameBlocks;
  return *blocks;
}

// Ordered by bytes, as strcmp orders names; the key views the agent's copy
// of the name, whose address is the value's id.
using ValueTable = std::map<std::string_view, ValueInfo>;

// Created by the first value id map and never freed; main thread only.
ValueTable* gGroups[size_t(ValueGroup::kCount)] = {};
// What the frame end reads of each group, in one line: whether it has
// values, and how many were logged since the last block. The block walks
// only the tables that have some, which after a frame of the game's own
// work are out of the caches.
struct GroupState {
  bool any = false;
  uint32_t logged = 0;
};
GroupState gGroupState[size_t(ValueGroup::kCount)] = {};
const void* gGroupIds[size_t(ValueGroup::kCount)] = {};

// The open value id map's form, fixed when its header was written, so that
// a key set later cannot switch the form in the middle of the file.
IdMapForm& ValueMapForm() {
  static IdMapForm* form = new IdMapForm;
  return *form;
}

uint32_t LowBits(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

ValueInfo* Logged(ValueGroup group, ValueInfo* v) {
  if (v != nullptr && !v->logged) {
    v->logged = true;
    ++gGroupState[size_t(group)].logged;
  }
  return v;
}

ValueInfo* FindValue(ValueGroup group, const char* name) {
  ValueTable* table = gGroups[size_t(group)];
  if (table == nullptr || name == nullptr) return nullptr;
  const size_t length = strnlen(name, kMaxNameLength + 1);
  if (length == 0 || length > kMaxNameLength) return nullptr;
  const std::string_view key(name, length);
  auto it = table->find(key);
  if (it != table->end()) return &it->second;
  FILE* idMap = ChannelFile(Channel::kValueIdMap);
  if (idMap == nullptr) return nullptr;
  it = table->emplace(std::string_view(Blocks().Copy(key), key.size()), ValueInfo{}).first;
  gGroupState[size_t(group)].any = true;
  WriteIdMapEntry(idMap, ValueMapForm(), LowBits(it->first.data()), it->first);
  return &it->second;
}

int64_t Read(ValueGroup group, const ValueInfo& v) {
  switch (group) {
    case ValueGroup::kBool:
      return v.flag != 0 ? 1 : 0;
    case ValueGroup::kFloat:
      return ScaleToThousandths(v.components[0]);
    default:
      return v.integer;
  }
}

}  // namespace

int64_t ScaleToThousandths(float value) {
  const float product = value * 1000.0f;
  // 2^63 is exact in float; anything at or beyond it, or NaN, cannot be
  // converted without undefined behaviour.
  constexpr float kLimit = 9223372036854775808.0f;
  if (!(product > -kLimit && product < kLimit)) return INT64_MIN;
  return int64_t(product);
}

uint32_t ValueGroupId(ValueGroup group) { return LowBits(gGroupIds[size_t(group)]); }

void OpenValueIdMap(const char* path) {
  if (!Session().started || ChannelFile(Channel::kValueIdMap) != nullptr) return;
  // Refused (null) when another of the agent's writers has the file open.
  FILE* f = ReplaceChannel(Channel::kValueIdMap, path);
  for (size_t g = 0; g < size_t(ValueGroup::kCount); ++g) {
    if (gGroups[g] == nullptr) gGroups[g] = new ValueTable;
    if (gGroupIds[g] == nullptr) gGroupIds[g] = Blocks().Token();
  }
  if (f == nullptr) return;
  static const struct {
    ValueGroup group;
    const char* name;
  } kGroupNames[] = {{ValueGroup::kMarker, "Marker"},
                     {ValueGroup::kInt, "Int"},
                     {ValueGroup::kBool, "Bool"},
                     {ValueGroup::kFloat, "Float"},
                     {ValueGroup::kVector, "Vector"}};
  static const struct {
    uint32_t id;
    const char* name;
  } kFixed[] = {{kValueX, "x"},           {kValueY, "y"},
                {kValueZ, "z"},           {kValueObject, "Object"},
                {kValueResources, "Resources"}, {kValueAssetBundle, "AssetBundle"}};
  const IdMapForm& form = ValueMapForm() = CurrentIdMapForm();
  std::string out;
  AppendIdMapHeader(out, form);
  for (const auto& g : kGroupNames) AppendIdMapEntry(out, form, ValueGroupId(g.group), g.name);
  for (const auto& e : kFixed) AppendIdMapEntry(out, form, e.id, e.name);
  // Names an earlier session met keep their ids, and this session's records
  // use them: its own map must name them, or a reader of this capture alone
  // could not.
  for (size_t g = 0; g < size_t(ValueGroup::kCount); ++g) {
    for (const auto& entry : *gGroups[g]) AppendIdMapEntry(out, form, LowBits(entry.first.data()), entry.first);
  }
  std::fwrite(out.data(), 1, out.size(), f);
  std::fflush(f);
}

void LogMarkerValue(const char* name) {
  if (ValueInfo* v = Logged(ValueGroup::kMarker, FindValue(ValueGroup::kMarker, name))) {
    v->integer += 1;
  }
}

void LogIntValue(const char* name, int32_t value) {
  if (ValueInfo* v = Logged(ValueGroup::kInt, FindValue(ValueGroup::kInt, name))) {
    v->integer = value;
  }
}

void LogFloatValue(const char* name, float value) {
  if (ValueInfo* v = Logged(ValueGroup::kFloat, FindValue(ValueGroup::kFloat, name))) {
    v->components[0] = value;
  }
}

void LogBoolValue(const char* name, uint8_t value) {
  if (ValueInfo* v = Logged(ValueGroup::kBool, FindValue(ValueGroup::kBool, name))) {
    v->flag = value;
  }
}

void LogVectorValue(const char* name, float x, float y, float z) {
  if (ValueInfo* v = Logged(ValueGroup::kVector, FindValue(ValueGroup::kVector, name))) {
    v->components[0] = x;
    v->components[1] = y;
    v->components[2] = z;
  }
}

void AppendValueBlock(std::string& out) {
  static const ValueGroup kOrder[] = {ValueGroup::kMarker, ValueGroup::kInt, ValueGroup::kFloat, ValueGroup::kBool,
                                      ValueGroup::kVector};
  for (ValueGroup group : kOrder) {
    GroupState& state = gGroupState[size_t(group)];
    if (!state.any) continue;
    AppendRecordLine(out, 1, ValueGroupId(group), 0);
    if (state.logged == 0) continue;
    for (auto& [name, v] : *gGroups[size_t(group)]) {
      if (!v.logged) continue;
      const uint32_t id = LowBits(name.data());
      if (group == ValueGroup::kVector) {
        AppendRecordLine(out, 2, id, 0);
        AppendRecordLine(out, 3, kValueX, ScaleToThousandths(v.components[0]));
        AppendRecordLine(out, 3, kValueY, ScaleToThousandths(v.components[1]));
        AppendRecordLine(out, 3, kValueZ, ScaleToThousandths(v.components[2]));
      } else {
        AppendRecordLine(out, 2, id, Read(group, v));
      }
      v = ValueInfo{};
    }
    state.logged = 0;
  }
}

void FlushValueIdMap() { FlushChannel(Channel::kValueIdMap); }

void ResetCustomValuesForTesting() {
  // Kept reachable, so that a leak checker does not take them for lost.
  static std::vector<ValueTable*>* retired = new std::vector<ValueTable*>;
  for (size_t g = 0; g < size_t(ValueGroup::kCount); ++g) {
    if (gGroups[g] != nullptr) retired->push_back(gGroups[g]);
    gGroups[g] = nullptr;
    gGroupIds[g] = nullptr;
    gGroupState[g] = GroupState{};
  }
  ValueMapForm() = IdMapForm{};
}

}  // namespace zym
