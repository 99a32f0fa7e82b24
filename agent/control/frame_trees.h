// The frame tree dump: at every frame end the call trees are rolled on the
// main thread and their snapshots written by one background task at a
// time, holding the "write" lock.
#pragma once

#include <cstdint>

namespace zym {

// What the background dump needs of the session, read on the main thread
// when the dump is started.
struct FrameDumpSettings {
  int frame = 0;
  uint32_t mode = 0;
  int32_t luaMode = 0;
  bool wrapperSkipping = false;
  // The main sample tree's own setting, read on the main thread.
  bool sampleAllCounters = false;
  // Every non-empty leaf is kept, the short ones too ("all_leaves").
  bool allLeaves = false;
  // The main thread's record existed at the roll: the CPU block is its
  // tree, otherwise a header alone.
  bool mainRolled = true;
};

// The "all_leaves" setting: 1 or more keeps, in every frame's CPU block,
// the leaves under 100 us that the blocks otherwise leave out, for exact
// trees at the cost of larger files. Read once; the override (-1 to read
// the store again) is for tests.
bool AllLeavesSetting();
void SetAllLeavesForTesting(int value);

// The body of the background task; callable directly. The CPU block comes
// from the main thread's record, a header alone while it had none at the
// roll.
void DumpFrameTrees(const FrameDumpSettings& settings);

// Waits for the previous frame's dump and rolls every record's trees;
// what the frame's dump needs. Main thread.
FrameDumpSettings RollFrameTrees(int frameIndex);

// RollFrameTrees, then the dump handed to the background writer. Main
// thread.
void FinishFrameTrees(int frameIndex);

}  // namespace zym
