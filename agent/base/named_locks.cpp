#include "agent/base/named_locks.h"

namespace zym {

NamedLock& GetLock() {
  static NamedLock l("get");
  return l;
}
NamedLock& WriteLock() {
  static NamedLock l("write");
  return l;
}

}  // namespace zym
