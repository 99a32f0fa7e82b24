// The shared grammar of the text files: frame headers and record lines, and
// the id maps in their plain and keyed forms.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zym {

// An id map's form: plain, or keyed with this key. A writer takes one copy
// for a whole map, so that a key replaced meanwhile (MarkStartTime on the
// main thread) can neither mix the two forms in one file nor be seen half
// replaced.
struct IdMapForm {
  std::string key;  // empty: plain
  bool Keyed() const { return !key.empty(); }
};

// The form in force now, copied under the "write" lock, under which the
// key is replaced. Any thread.
IdMapForm CurrentIdMapForm();

// The two-byte keyed-map header (nothing for the plain form), and one entry.
void AppendIdMapHeader(std::string& out, const IdMapForm& form);
void AppendIdMapEntry(std::string& out, const IdMapForm& form, uint32_t id, std::string_view name);
void WriteIdMapHeader(FILE* file, const IdMapForm& form);
void WriteIdMapEntry(FILE* file, const IdMapForm& form, uint32_t id, std::string_view name);

// The same in the form in force now, for a writer of single entries.
void WriteIdMapHeader(FILE* file);
void WriteIdMapEntry(FILE* file, uint32_t id, std::string_view name);
void AppendIdMapEntry(std::string& out, uint32_t id, std::string_view name);
void AppendIdMapHeader(std::string& out);

// Appends "#<frame>\r\n".
void AppendFrameHeader(std::string& out, int frame);

// The engine statistics' record ids, the one table their writers and the
// frame id map use. Stored files and the viewer read them: only add at the
// end, never renumber.
enum StatId : uint32_t {
  kStatRoot = 0,
  kStatFps = 100,
  kStatMonoHeap = 101,
  kStatMonoHeapUsed = 102,
  kStatMonoHeapUnused = 103,
  kStatGfxDriverMemory = 104,
  kStatDrawCall = 200,
  kStatDrawCallOpaque = 201,
  kStatDrawCallTransparent = 202,
  kStatTriangles = 203,
  kStatTrianglesOpaque = 204,
  kStatTrianglesTransparent = 205,
  kStatGpuTime = 206,
  kStatGpuTimeValue = 207,
  kStatFrameTime = 208,
  kStatFrameTimeValue = 209,
  kStatBatch = 210,
  kStatBatchNormal = 211,
  kStatBatchUi = 212,
};

// Each id's name in the frame id map, plain and keyed.
struct StatIdName {
  StatId id;
  const char* plain;
  const char* keyed;
};
inline constexpr StatIdName kStatIdNames[] = {
    {kStatRoot, "Root", "Root"},
    {kStatFps, "FPS", "FPS"},
    {kStatMonoHeap, "MonoHeap", "MonoHeap"},
    {kStatMonoHeapUsed, "monoHeap.used", "monoHeap.used"},
    {kStatMonoHeapUnused, "monoHeap.unused", "monoHeap.unused"},
    {kStatGfxDriverMemory, "GFXDriverMemory", "GFXDriverMemory"},
    {kStatDrawCall, "DrawCall", "DrawCall"},
    {kStatDrawCallOpaque, "Opaque", "drawcall.opaque"},
    {kStatDrawCallTransparent, "Transparent", "drawcall.transparent"},
    {kStatTriangles, "Triangles", "Triangles"},
    {kStatTrianglesOpaque, "Opaque", "triangles.opaque"},
    {kStatTrianglesTransparent, "Transparent", "triangles.transparent"},
    {kStatGpuTime, "GPUTime", "GPUTime"},
    {kStatGpuTimeValue, "gpu.time", "gpu.time"},
    {kStatFrameTime, "FrameTime", "FrameTime"},
    {kStatFrameTimeValue, "frametime", "frametime"},
    {kStatBatch, "Batch", "Batch"},
    {kStatBatchNormal, "batch.normal", "batch.normal"},
    {kStatBatchUi, "batch.ui", "batch.ui"},
};

// The value file's fixed ids, named in the value id map.
enum ValueRecordId : uint32_t {
  kValueX = 100001,
  kValueY = 100002,
  kValueZ = 100003,
  kValueObject = 600001,
  kValueResources = 600002,
  kValueAssetBundle = 600003,
};

// One record line, "<level>,<id>,0,<value>\r\n", as the statistics and
// value files hold them.
void AppendRecordLine(std::string& out, int level, uint32_t id, int64_t value);

}  // namespace zym
