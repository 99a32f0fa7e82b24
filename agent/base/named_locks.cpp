#include "agent/base/named_locks.h"

namespace zym {

// Never destroyed: the background writer may still hold one while the
// process's statics are torn down.
NamedLock& GetLock() {
  static NamedLock* l = new NamedLock("get");
  return *l;
}
NamedLock& WriteLock() {
  static NamedLock* l = new NamedLock("write");
  return *l;
}

NamedLock& GetStackLock() {
  static NamedLock* l = new NamedLock("getstack");
  return *l;
}

}  // namespace zym
