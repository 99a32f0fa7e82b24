#include "agent/base/channels.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <mutex>

#include "agent/base/boundary.h"
#include "agent/base/named_locks.h"
#include "agent/base/session.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

FILE* gChannels[size_t(Channel::kCount)] = {};

FILE*& Slot(Channel c) { return gChannels[size_t(c)]; }

constinit std::atomic<uint32_t> gGenerations[size_t(Channel::kCount)] = {};

// Lost blocks per channel, the last entry for files outside the channels.
constinit std::atomic<uint64_t> gLostBlocks[size_t(Channel::kCount) + 1] = {};
constexpr const char* kChannelNames[size_t(Channel::kCount) + 1] = {
    "fps", "graphics", "memory", "time", "gc", "gc2", "values", "cpu", "node id map", "sample id list",
    "value id map", "other files",
};

// The channel a lost block was meant for; kCount when none. Only on a
// failure, so a scan is cheap enough.
size_t LossSlotOf(FILE* f) {
  for (size_t c = 0; c < size_t(Channel::kCount); ++c) {
    if (gChannels[c] == f) return c;
  }
  return size_t(Channel::kCount);
}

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
  gGenerations[size_t(c)].fetch_add(1, std::memory_order_relaxed);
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
    gGenerations[size_t(c)].fetch_add(1, std::memory_order_relaxed);
  }
}

void FlushChannel(Channel channel) {
  if (FILE* f = Slot(channel)) std::fflush(f);
}

uint32_t ChannelGeneration(Channel channel) { return gGenerations[size_t(channel)].load(std::memory_order_relaxed); }

bool WriteBlock(FILE* file, const char* bytes, size_t size) {
  if (file == nullptr || size == 0) return true;
  // After a failure the stream's buffer may still hold part of the failed
  // block: writing on would put it in the middle of the file.
  if (!std::ferror(file) && std::fwrite(bytes, 1, size, file) == size && std::fflush(file) == 0) return true;
  CountDrop(DropCause::kFrameBlockLost);
  gLostBlocks[LossSlotOf(file)].fetch_add(1, std::memory_order_relaxed);
  return false;
}

int DescribeLostBlocks(char* out, size_t size) {
  if (size == 0) return 0;
  out[0] = '\0';
  size_t n = 0;
  bool any = false;
  for (size_t c = 0; c <= size_t(Channel::kCount); ++c) {
    const uint64_t lost = gLostBlocks[c].exchange(0, std::memory_order_relaxed);
    if (lost == 0 || n >= size) continue;
    const int w = std::snprintf(out + n, size - n, "%s%s %" PRIu64, any ? ", " : " (", kChannelNames[c], lost);
    if (w > 0) n = std::min(size - 1, n + size_t(w));
    any = true;
  }
  if (any && n + 1 < size) {
    out[n++] = ')';
    out[n] = '\0';
  }
  return int(n);
}

}  // namespace zym
