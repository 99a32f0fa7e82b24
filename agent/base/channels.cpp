#include "agent/base/channels.h"

#include "agent/base/named_locks.h"
#include "agent/base/session.h"

namespace zym {
namespace {

FILE* gChannels[size_t(Channel::kCount)] = {};

FILE*& Slot(Channel c) { return gChannels[size_t(c)]; }

bool NeedsWriteLock(Channel c) { return c == Channel::kGc || c == Channel::kGc2 || c == Channel::kCpu; }

bool GuardOpen(Channel c) {
  const ProfilerSession& s = Session();
  switch (c) {
    case Channel::kMemory:
    case Channel::kGc:
    case Channel::kGc2:
      return s.managedCaptureActive;
    default:
      return s.started;
  }
}

FILE* Reopen(Channel c, const char* path) {
  FILE*& f = Slot(c);
  if (f != nullptr) {
    std::fclose(f);
    f = nullptr;
  }
  if (path == nullptr || *path == '\0') return nullptr;
  FILE* truncated = std::fopen(path, "wb");
  if (truncated == nullptr) return nullptr;
  std::fclose(truncated);
  f = std::fopen(path, "ab");
  return f;
}

}  // namespace

FILE* ChannelFile(Channel channel) { return Slot(channel); }

FILE* ReplaceChannel(Channel channel, const char* path) {
  if (NeedsWriteLock(channel)) {
    LockHold hold(WriteLock());
    return Reopen(channel, path);
  }
  return Reopen(channel, path);
}

void InstallChannelFile(Channel channel, FILE* file) {
  FILE*& f = Slot(channel);
  if (f != nullptr && f != file) std::fclose(f);
  f = file;
}

void OpenChannel(Channel channel, const char* path) {
  if (!GuardOpen(channel)) return;
  ReplaceChannel(channel, path);
}

void CloseAllChannels() {
  static const Channel kOrder[] = {
      Channel::kNodeIdMap, Channel::kSampleIdList, Channel::kGc,   Channel::kGc2,
      Channel::kCpu,       Channel::kMemory,       Channel::kValue, Channel::kTime,
      Channel::kFps,       Channel::kGraphics,     Channel::kValueIdMap,
  };
  static_assert(sizeof(kOrder) / sizeof(kOrder[0]) == size_t(Channel::kCount));
  LockHold hold(WriteLock());
  for (Channel c : kOrder) {
    FILE*& f = Slot(c);
    if (f != nullptr) {
      std::fclose(f);
      f = nullptr;
    }
  }
}

void FlushChannel(Channel channel) {
  if (FILE* f = Slot(channel)) std::fflush(f);
}

}  // namespace zym
