// The record ids of the capture files: the engine statistics' ids and the
// value file's fixed ids, the one table that the agent's writers and the
// reader's grammar both use. Stored files and the viewer read them: only add
// at the end, never renumber. C++ only; no part of the C API.
#pragma once

#include <cstdint>

namespace zym {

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

}  // namespace zym
