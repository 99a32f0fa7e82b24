// Output channels: process-wide files that stay open for appending while a
// session runs. The GC, second GC and CPU channels are guarded by the
// "write" lock, the rest are used only on the main thread.
#pragma once

#include <cstdio>

namespace zym {

enum class Channel {
  kFps,
  kGraphics,
  kMemory,
  kTime,
  kGc,
  kGc2,
  kValue,
  kCpu,
  kNodeIdMap,
  kSampleIdList,
  kValueIdMap,
  kCount,
};

// The channel's open file, or null.
FILE* ChannelFile(Channel channel);

// The setters' opening rule: nothing at all while the channel's guard flag
// is false; otherwise close the current file and, for a non-empty path,
// truncate it and reopen it for appending. Takes the "write" lock for the
// channels it guards.
void OpenChannel(Channel channel, const char* path);

// Closes and reopens without the guard test, for writers with rules of
// their own (the id maps). Returns the new handle or null.
FILE* ReplaceChannel(Channel channel, const char* path);

// Installs an already opened file as the channel (closing the current
// one), for writers that open their files themselves.
void InstallChannelFile(Channel channel, FILE* file);

// Closes every open channel in the order the viewer's readers expect,
// holding the "write" lock.
void CloseAllChannels();

void FlushChannel(Channel channel);

}  // namespace zym
