// The frame-end step: frame trees, custom values, and the engine statistics
// (Time, FPS, Graphics, Memory).
#pragma once

#include <cstdint>
#include <string>

namespace zym {

// Main thread only.
void FinishFrame(int frameIndex);

// The engine statistics id map, plain or keyed by the key present now.
std::string EngineStatsIdMap();

// The Memory record of a frame from the runtime's heap sizes in bytes.
std::string MemoryBlock(int frameIndex, int64_t used, int64_t total);

// Replaces the counter the frame end reads (null restores it), so that
// timing rules can be checked without waiting on a real clock.
void SetFrameCounterForTesting(int64_t (*counter)());
// Forgets the frame timing and the FPS and time files' state, and restores
// the real counter. Tests only.
void ResetFrameEndForTesting();

}  // namespace zym
