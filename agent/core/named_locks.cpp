#include "agent/core/named_locks.h"

namespace zym {

NamedLock& GetLock() {
  static NamedLock l("get");
  return l;
}
NamedLock& WriteLock() {
  static NamedLock l("write");
  return l;
}
NamedLock& GetStackLock() {
  static NamedLock l("getstack");
  return l;
}

namespace {
// Created at library load, before any engine thread can reach them.
[[maybe_unused]] const bool kLocksCreated = (GetLock(), WriteLock(), GetStackLock(), true);
}  // namespace

}  // namespace zym
