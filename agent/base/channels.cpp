#include "agent/base/channels.h"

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

}  // namespace zym
