// Turns call trees into text: one line per node, depth first, and the
// first line ever written for a short key names it in the node id map.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "agent/calltree/call_node.h"

namespace zym {

// What one tree write produces, written out by FlushTreeOutput.
struct TreeOutput {
  std::string lines;       // the target stream's block
  std::string nodeMap;     // new node id map entries
  std::string sampleList;  // new custom-sample ids
};

// How a tree is written. mainThread decides the "[Thread] " prefix of
// top-level names; wrapperSkipping whether wrapper method names are
// collected; allCounters whether lines carry all four counters; the last
// two which leaves are dropped.
struct TreeWriteOptions {
  bool mainThread = true;
  bool wrapperSkipping = false;
  bool allCounters = false;
  bool skipNegligibleLeaves = false;
  bool dropEmptyLeaves = false;
};

// The options a tree's own settings give. Read them on the thread that
// owns those settings (the main thread for a sample tree).
TreeWriteOptions WriteOptionsOf(const CallTree& tree, bool mainThread, bool wrapperSkipping);

// Writes the subtree of node, at depth, into out. Takes the "write" lock,
// which serialises every writer's use of the written-key set.
void WriteTree(CallNode* node, int depth, const TreeWriteOptions& options, TreeOutput& out);
void WriteTree(const CallTree& tree, CallNode* node, int depth, bool mainThread, bool wrapperSkipping, TreeOutput& out);

// Writes the block to target (when open) and the id-map entries to the
// node id map and custom-sample id list (when open), one flush each; then
// empties out. Caller holds the "write" lock.
void FlushTreeOutput(FILE* target, TreeOutput& out);

// "#frame", then the tree from its root, flushed; clears touched
// afterwards when asked. Nothing at all when stream is null.
void WriteFrameBlock(const CallTree& tree, FILE* stream, int frame, const TreeWriteOptions& options, bool clearAfter);
void WriteFrameBlock(const CallTree& tree, FILE* stream, int frame, bool mainThread, bool clearAfter,
                     bool wrapperSkipping);

// Short keys of runtime wrapper methods (names beginning with "("),
// collected by the writer for method capture to skip. Any thread.
bool IsWrapperKey(uint32_t shortKey);

}  // namespace zym
