// Per profiling record: the object map (every recorded object not yet
// found dead, with where it was counted) and the class table (objects by
// class under a node), and the census file written from them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "agent/calltree/profiling_record.h"

namespace zym {

struct AllocationRecord {
  uint32_t size = 0;
  uint32_t weakHandle = 0;  // the runtime's weak handle on the object; 0 without one
  uint32_t epoch = 0;       // the collection count when it was last known alive
  uint64_t klass = 0;
  CallNode* cumulativeLeaf = nullptr;
};

struct ClassEntry {
  uint32_t count = 0;
  uint32_t bytes = 0;
  bool persistent = false;  // fixed when the entry is made
};

struct ObjectTables {
  // By address; in no order (the census sums it by node and class). A
  // hash: every new object looks its address up and adds it.
  std::unordered_map<uint64_t, AllocationRecord> objects;
  std::map<uint32_t, std::map<uint64_t, ClassEntry>> classes;         // node number -> class -> entry
};

// The tables of a record; used under the record's "objmap" lock.
ObjectTables& TablesOf(const ProfilingRecord& record);

// Counts one object of the class under the node; an entry made here keeps
// the persistent flag given now. Nothing when memory runs out.
void ClassTableAdd(ObjectTables& tables, uint32_t nodeNumber, uint64_t klass, uint32_t size, bool persistent);

// The census: "#frame" then "node,class,bytes,count" for every entry with
// a count, records in slot order, nodes and classes ascending; entries not
// persistent are reset after they are written. Every live object of the
// object maps is counted under its cumulative leaf first. className names
// a class handle (null: the class is left unnamed).
std::string BuildCensus(int frame, const char* (*className)(uint64_t klass));

}  // namespace zym
