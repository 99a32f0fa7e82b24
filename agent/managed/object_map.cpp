#include "agent/managed/object_map.h"

#include <cinttypes>
#include <cstdio>

#include "agent/base/boundary.h"

namespace zym {
ObjectTables& TablesOf(const ProfilingRecord& record) {
  // Never freed: runtime threads may record until the process ends.
  static ObjectTables* tables = new ObjectTables[kRecordSlots];
  return tables[record.IsMain() ? 0 : 1];
}

void ClassTableAdd(ObjectTables& tables, uint32_t nodeNumber, uint64_t klass, uint32_t size, bool persistent) {
  try {
    ClassEntry& e = tables.classes[nodeNumber].try_emplace(klass, ClassEntry{0, 0, persistent}).first->second;
    ++e.count;
    e.bytes += size;
  } catch (...) {
    CountDrop(DropCause::kException);
  }
}

std::string BuildCensus(int frame, const char* (*className)(uint64_t klass)) {
  std::string out;
  char line[64];
  std::snprintf(line, sizeof line, "#%d\r\n", frame);
  out += line;
  for (int slot = 0; slot < kRecordSlots; ++slot) {
    ProfilingRecord* r = RecordInSlot(slot);
    if (r == nullptr) continue;
    ObjectTables& t = TablesOf(*r);
    // Allocating threads add to the class table meanwhile.
    LockHold hold(r->objmapLock);
    for (const auto& [address, a] : t.objects) ClassTableAdd(t, a.cumulativeLeaf->NodeNumber(), a.klass, a.size, false);
    for (auto& [node, byClass] : t.classes) {
      for (auto& [klass, e] : byClass) {
        if (e.count == 0) continue;
        const char* name = className != nullptr ? className(klass) : nullptr;
        std::snprintf(line, sizeof line, "%" PRIu32 ",", node);
        out += line;
        out += name != nullptr ? name : "";
        std::snprintf(line, sizeof line, ",%" PRIu32 ",%" PRIu32 "\r\n", e.bytes, e.count);
        out += line;
        if (!e.persistent) e.count = e.bytes = 0;
      }
    }
  }
  return out;
}

}  // namespace zym
