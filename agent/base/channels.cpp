#include "agent/base/channels.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <mutex>
#include <vector>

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

// Every file the agent has open for writing, by identity: the channels in
// their slots, every other file by its stream. Opening, closing and the
// check run under one leaf lock (taken inside "write" and the hardware
// lock, never around another), so that two threads cannot both take the
// same new file. Never freed: the kit may still open or close a file from
// its thread at exit.
struct OpenFile {
  FILE* stream = nullptr;  // null for a channel's slot (its stream is gChannels')
  FILE** owner = nullptr;  // the slot ReplaceAgentFile keeps it in, if any
  bool known = false;
  platform::FileIdentity identity;
};

struct OpenFiles {
  std::mutex lock;
  OpenFile channels[size_t(Channel::kCount)];
  std::vector<OpenFile> others;
};
OpenFiles& Files() {
  static OpenFiles* files = new OpenFiles;
  return *files;
}

// True when path names a file a writer other than `self` (a channel's
// entry or another stream) has open; counts the refusal. Caller holds
// Files().lock.
bool HeldByAnother(const OpenFile* self, FILE* selfStream, const char* path) {
  platform::FileIdentity identity;
  if (!platform::QueryPathIdentity(path, &identity)) return false;  // no such file: nobody has it open
  const OpenFiles& files = Files();
  bool held = false;
  for (const OpenFile& f : files.channels) held = held || (&f != self && f.known && f.identity == identity);
  for (const OpenFile& f : files.others) {
    held = held || (f.stream != selfStream && f.known && f.identity == identity);
  }
  if (held) CountDrop(DropCause::kFileInUse);
  return held;
}

void Remember(OpenFile& entry, FILE* file) {
  entry.known = file != nullptr && platform::QueryStreamIdentity(file, &entry.identity);
}

// Caller holds Files().lock.
void Forget(FILE* stream) {
  std::vector<OpenFile>& others = Files().others;
  for (size_t i = 0; i < others.size(); ++i) {
    if (others[i].stream != stream) continue;
    others[i] = others.back();
    others.pop_back();
    return;
  }
}

// Caller holds Files().lock.
FILE* OpenRecorded(const char* path, FILE** owner) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return nullptr;
  OpenFile entry;
  entry.stream = f;
  entry.owner = owner;
  Remember(entry, f);
  Files().others.push_back(entry);
  return f;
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
  OpenFile& entry = Files().channels[size_t(c)];
  if (opening && HeldByAnother(&entry, nullptr, path)) return nullptr;
  FILE*& f = Slot(c);
  if (f != nullptr) {
    std::fclose(f);
    f = nullptr;
  }
  Remember(entry, nullptr);
  gGenerations[size_t(c)].fetch_add(1, std::memory_order_relaxed);
  if (!opening) return nullptr;
  FILE* truncated = std::fopen(path, "wb");
  if (truncated == nullptr) return nullptr;
  std::fclose(truncated);
  f = std::fopen(path, "ab");
  Remember(entry, f);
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

FILE* OpenAgentFile(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  std::lock_guard<std::mutex> hold(Files().lock);
  if (HeldByAnother(nullptr, nullptr, path)) return nullptr;
  return OpenRecorded(path, nullptr);
}

bool ReplaceAgentFile(FILE** file, const char* path) {
  const bool opening = path != nullptr && *path != '\0';
  std::lock_guard<std::mutex> hold(Files().lock);
  if (opening && HeldByAnother(nullptr, *file, path)) return false;
  if (*file != nullptr) {
    Forget(*file);
    std::fclose(*file);
    *file = nullptr;
  }
  if (opening) *file = OpenRecorded(path, file);
  return *file != nullptr;
}

bool CloseAgentFile(FILE* file) {
  if (file == nullptr) return true;
  std::lock_guard<std::mutex> hold(Files().lock);
  Forget(file);
  return std::fclose(file) == 0;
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
    Remember(Files().channels[size_t(c)], nullptr);
    gGenerations[size_t(c)].fetch_add(1, std::memory_order_relaxed);
  }
}

void CloseHeldFiles() {
  CloseAllChannels();
  std::lock_guard<std::mutex> hold(Files().lock);
  std::vector<OpenFile>& others = Files().others;
  for (size_t i = 0; i < others.size();) {
    if (others[i].owner == nullptr) {
      ++i;
      continue;
    }
    std::fclose(others[i].stream);
    *others[i].owner = nullptr;
    others[i] = others.back();
    others.pop_back();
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

void ResetLostBlocksForTesting() {
  for (auto& lost : gLostBlocks) lost.store(0, std::memory_order_relaxed);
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
