// The simulated game's screenshots (Windows): a Direct3D 11 device with a
// window and a swap chain of its own, a picture drawn into it each frame,
// and the managed side's part of the capture: the settings, the render
// events at each frame start and end, and a request every 100th frame,
// named after it ("frame100.jpg"). Elsewhere, or without a display, there
// is no device and the game runs without screenshots.
#pragma once

#include <memory>
#include <string>

#include "testing/zym_api.h"

namespace zym::game {

class GameScreenshots {
 public:
  explicit GameScreenshots(const testing::ZymApi& api);
  ~GameScreenshots();
  GameScreenshots(const GameScreenshots&) = delete;
  GameScreenshots& operator=(const GameScreenshots&) = delete;

  // Makes the device and hands it to the agent, with the capture folder;
  // false (with the reason on stderr) when there is no device here.
  bool Start(const std::string& dir);
  // Before the frame's work: the frame-start event.
  void BeginFrame(int frame);
  // After it: the picture, a request every 100th frame, the frame-end
  // event and the present.
  void EndFrame(int frame);
  // The device's shutdown event, then the device goes.
  void Stop();
  // Requests the agent took.
  int requested() const { return requested_; }

  struct Device;

 private:
  const testing::ZymApi* api_;
  std::unique_ptr<Device> device_;
  int requested_ = 0;
};

}  // namespace zym::game
