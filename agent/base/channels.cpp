#include "agent/base/channels.h"

#include <mutex>

#include "agent/base/named_locks.h"
#include "agent/base/session.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

FILE* gChannels[size_t(Channel::kCount)] = {};

FILE*& Slot(Channel c) { return gChannels[size_t(c)]; }

// Every file the agent has open for writing, channels first, then its own
// files, by identity. Opening, closing and the check run under one leaf
// lock (taken inside "write" and the hardware lock, never around another),
// so that two threads cannot both take the same new file. Never freed:
// the kit may still open or close a file from its thread at exit.
struct OpenFile {
  bool known = false;
  platform::FileIdentity identity;
};
constexpr size_t kWriters = size_t(Channel::kCount) + size_t(OwnFile::kCount);

struct OpenFiles {
  std::mutex lock;
  OpenFile files[kWriters];
};
OpenFiles& Files() {
  static OpenFiles* files = new OpenFiles;
  return *files;
}

size_t WriterOf(Channel c) { return size_t(c); }
size_t WriterOf(OwnFile f) { return size_t(Channel::kCount) + size_t(f); }

// True when path names a file a writer other than `self` has open. Caller
// holds Files().lock.
bool HeldByAnother(size_t self, const char* path) {
  platform::FileIdentity identity;
  if (!platform::QueryPathIdentity(path, &identity)) return false;  // no such file: nobody has it open
  const OpenFiles& files = Files();
  for (size_t w = 0; w < kWriters; ++w) {
    if (w != self && files.files[w].known && files.files[w].identity == identity) return true;
  }
  return false;
}

void Remember(size_t writer, FILE* file) {
  OpenFile& entry = Files().files[writer];
  entry.known = file != nullptr && platform::QueryStreamIdentity(file, &entry.identity);
}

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
  const bool opening = path != nullptr && *path != '\0';
  std::lock_guard<std::mutex> hold(Files().lock);
  if (opening && HeldByAnother(WriterOf(c), path)) return nullptr;
  FILE*& f = Slot(c);
  if (f != nullptr) {
    std::fclose(f);
    f = nullptr;
  }
  Remember(WriterOf(c), nullptr);
  if (!opening) return nullptr;
  FILE* truncated = std::fopen(path, "wb");
  if (truncated == nullptr) return nullptr;
  std::fclose(truncated);
  f = std::fopen(path, "ab");
  Remember(WriterOf(c), f);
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

FILE* OpenOwnFile(OwnFile which, const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  std::lock_guard<std::mutex> hold(Files().lock);
  if (HeldByAnother(WriterOf(which), path)) return nullptr;
  FILE* f = std::fopen(path, "wb");
  Remember(WriterOf(which), f);
  return f;
}

void CloseOwnFile(OwnFile which, FILE* file) {
  if (file == nullptr) return;
  std::lock_guard<std::mutex> hold(Files().lock);
  std::fclose(file);
  Remember(WriterOf(which), nullptr);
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
  std::lock_guard<std::mutex> files(Files().lock);
  for (Channel c : kOrder) {
    FILE*& f = Slot(c);
    if (f != nullptr) {
      std::fclose(f);
      f = nullptr;
    }
    Remember(WriterOf(c), nullptr);
  }
}

void FlushChannel(Channel channel) {
  if (FILE* f = Slot(channel)) std::fflush(f);
}

}  // namespace zym
