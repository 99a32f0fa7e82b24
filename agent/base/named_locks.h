// Critical sections with a fixed name; re-entrant for their owning thread.
// Each is a function-local static, created on first use (thread-safe).
// Where they nest, "write" is taken before a record's "tree", and "tree"
// before "objmap".
#pragma once

#include "agent/platform/platform.h"

namespace zym {

struct NamedLock {
  const char* name;
  platform::RecursiveLock lock;
  explicit NamedLock(const char* n) : name(n) {}
};

NamedLock& GetLock();       // "get": the profiling record table
NamedLock& WriteLock();     // "write": GC, second GC, CPU channels and tree writers
NamedLock& GetStackLock();  // "getstack": the table of allocation capture's shadow stacks

class LockHold {
 public:
  explicit LockHold(NamedLock& l) : lock_(l) { lock_.lock.Lock(); }
  ~LockHold() { lock_.lock.Unlock(); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  NamedLock& lock_;
};

}  // namespace zym
