// A graphics device double for the screenshot helper where Direct3D cannot
// run: it stands behind the worker interface, serves a known picture and
// counts the device objects a worker holds, as a device counts references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "agent/screenshot/screenshot_helper.h"

namespace zym::testing {

// 4-byte pixels, rows `pitch` bytes apart.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t pitch = 0;
  bool rgba = false;  // byte order R, G, B, X (else B, G, R, X)
  std::vector<uint8_t> bytes;

  // Quadrants: top left red, top right green, bottom left blue, bottom
  // right white; `padding` unused bytes end each row.
  static Picture Quadrants(uint32_t width, uint32_t height, bool rgba, size_t padding = 0);
  // Smooth colour ramps, for sizes where quadrants would compress to
  // nothing (benchmarks).
  static Picture Gradient(uint32_t width, uint32_t height, bool rgba);
};

// The "device" handed to UnitySetGraphicsDevice. The next captureFailures
// captures fail (likewise copies and maps), and the next foreignFormats
// find a render target of a format the writer cannot take; the counters
// say what the worker did.
struct GraphicsDouble {
  Picture picture;
  int captureFailures = 0;
  int foreignFormats = 0;
  int copyFailures = 0;
  int mapFailures = 0;
  // Each map hands out a fresh block of exactly the mapped size, freed at
  // the unmap, so that a stray read is a memory error; benchmarks map the
  // picture itself instead.
  bool copyOnMap = true;

  int captures = 0;      // successful captures
  int copies = 0;        // successful copies to processor memory
  int maps = 0;          // successful maps, each for one slice
  int liveObjects = 0;   // device objects a worker holds now
  int workersMade = 0;
  int workersLive = 0;
  // Rows the largest single map was asked to encode.
  uint32_t largestSliceRows = 0;

  // The factory to give SetWorkerFactoryForTesting: every API's device is
  // a GraphicsDouble.
  static std::unique_ptr<CScreenShotHelperD3D::D3DWorker> MakeWorker(GraphicsApi api, void* device,
                                                                     CScreenShotHelperD3D& helper);
};

}  // namespace zym::testing
