// Device statistics in files of their own, independent of the profiling
// session: a fixed id map and, per frame the kit chooses, the working set.
#pragma once

#include <cstdint>
#include <string>

namespace zym {

void HardwareStart(const char* idMapPath, const char* dataPath, uint32_t flushInterval);
void HardwareWriteFrame(uint32_t frame, int32_t mask);
void HardwareClose();

// The working set line's number: kibibytes with two decimals, the digits
// "%.2f" gives in the C locale (ties to even), whatever locale the game set.
void AppendKibibytes(std::string& out, uint64_t bytes);

// The id map's bytes, plain or keyed by the key present now.
std::string HardwareIdMap();

// Closes the data file and forgets the flush interval, the last flush
// and the working-set query. Tests only.
void ResetHardwareForTesting();

// Replaces the working-set query (null restores it).
void SetWorkingSetQueryForTesting(bool (*query)(uint64_t* bytes));

}  // namespace zym
