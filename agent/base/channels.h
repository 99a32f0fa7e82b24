// Output channels: process-wide files that stay open for appending while a
// session runs. The GC, second GC and CPU channels are guarded by the
// "write" lock, the rest are used only on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The one registry of the files the agent holds open for writing, the
// channels and every other file alike: a path naming a file (by its
// identity, not its spelling: "//", "./", a hard link, a symlink) that one
// of the agent's writers has open is refused, the refusal is counted
// (DropCause::kFileInUse), and the first writer keeps the file. Every file
// the agent writes is opened through here; files it only reads are not.

// The setters' opening rule: nothing at all while the channel's guard flag
// is false, or when the path names a file another writer has open;
// otherwise close the current file and, for a non-empty path, truncate it
// and reopen it for appending. Takes the "write" lock for the channels it
// guards.
void OpenChannel(Channel channel, const char* path);

// Closes and reopens without the guard test, for writers with rules of
// their own (the id maps). Returns the new handle, or null (a refused path
// leaves the current file in place).
FILE* ReplaceChannel(Channel channel, const char* path);

// Opens path for writing, truncated ("wb"), and records it. Null when the
// path is null or empty, refused (see above) or cannot be opened. Any
// thread.
FILE* OpenAgentFile(const char* path);
// Replaces *file by a fresh truncated file at path: a refused path leaves
// *file open and returns false; otherwise *file is closed and becomes the
// new file (null for a null or empty path, or one that cannot be opened),
// and the result says whether one is open. Reopening the path *file
// already writes truncates it. Any thread; the caller serialises uses of
// *file, which must outlive the file (CloseHeldFiles closes it there).
bool ReplaceAgentFile(FILE** file, const char* path);
// Closes a file OpenAgentFile or ReplaceAgentFile gave and forgets it (null
// is ignored); false when the close fails (its last bytes may be lost).
// Any thread.
bool CloseAgentFile(FILE* file);

// Closes every open channel in the order the viewer's readers expect,
// holding the "write" lock.
void CloseAllChannels();

void FlushChannel(Channel channel);

// Changes whenever the channel's file is replaced or closed, so that a
// writer keeping state per file (the time file's last second, the FPS
// window) can tell a new file from the one before. Any thread.
uint32_t ChannelGeneration(Channel channel);

// Writes one block to a file of the agent's and flushes it. A file whose
// write failed once (a full disk) takes nothing more: what reached it stays
// a run of whole blocks, the last of them perhaps cut. A block not written
// is a lost frame block, counted for its channel. False when lost; true for
// an empty block or a null file. Any thread that may write the file.
bool WriteBlock(FILE* file, const char* bytes, size_t size);

// Appends " (<channel> <count>, ...)" for the channels that lost blocks
// since the last call, and starts their counts afresh; nothing when none
// did. Returns the characters written (at most size - 1).
int DescribeLostBlocks(char* out, size_t size);
// Zeroes every channel's lost-block count. Tests only.
void ResetLostBlocksForTesting();

// Closes every channel and every file ReplaceAgentFile keeps, nulling its
// slot: what the agent holds open when the plug-in unloads. Files opened
// with OpenAgentFile stay with their owners. Main thread, with no writer
// task running.
void CloseHeldFiles();

}  // namespace zym
