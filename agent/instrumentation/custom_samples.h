// Custom samples pushed by game code (by name or by numbered id), samples
// registered once and reported with measured durations, and the two id-map
// files that name the sample tree's nodes.
#pragma once

#include <cstdint>

namespace zym {

constexpr int32_t kSampleIdCount = 131072;

// Push and pop of custom samples (kind 3) on the main thread. Null names
// and ids outside 0..131071 are ignored; a pop without an open push is too.
void PushCustomSample(const char* name);
void PushCustomSampleId(int32_t id);
void PopCustomSample();

// Custom-sample pushes not yet popped; never reset, not even between
// sessions.
uint32_t CustomSamplePushDepth();

// Registers a sample under an optional parent; the first registration of a
// name fixes its parent. Every call takes the next index, also a refused one,
// so that the caller's indices stay aligned.
void RegisterCustomSample(const char* name, const char* parentName);

// Adds a measured duration and call count to the registered sample at
// index, and takes the time out of its registered ancestors.
void LogRegisteredSample(int32_t index, int64_t durationNs, uint32_t count);

// Replaces the node id map and the custom-sample id list under the
// "write" lock, after the last frame dump has named its nodes; a null path
// leaves that file closed. Main thread, not holding the "write" lock.
void OpenIdMapFiles(const char* nodeMapPath, const char* sampleListPath);

// Forgets the numbered samples' keys, the registrations and the push
// depth. Tests sharing one process only.
void ResetCustomSamplesForTesting();

}  // namespace zym
