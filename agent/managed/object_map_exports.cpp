// The census export.
#include "agent/base/boundary.h"
#include "agent/base/session.h"
#include "agent/managed/allocation_tracking.h"

void DumpObjectMap(const char* path) {
  if (!zym::MainThreadGate() || !zym::Session().managedCaptureActive) return;
  zym::GuardedVoid([&] { zym::DumpObjectMapTo(path); });
}
