// The fixture game on a real Mono runtime with the built agent loaded by
// path: the host plays the engine (it starts the runtime, calls the game's
// methods, ends frames) and the managed side of the kit (the exports).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/zym_api.h"
#include "testing/capture_files.h"
#include "testing/mono_host.h"

namespace zym::testing {

// One frame's nodes as name paths ("Game.Chain:A/Game.Chain:B") with their
// exclusive microseconds and calls.
struct FrameNodes {
  struct Node {
    uint32_t micros = 0, calls = 0;
  };
  std::map<std::string, Node> byPath;
  bool Has(const std::string& path) const { return byPath.count(path) != 0; }
  // Paths that contain this text anywhere.
  std::vector<std::string> Containing(const std::string& text) const;
  // Every path, one a line, for failure messages.
  std::string Dump() const;
};

class ManagedGame : public ::testing::Test {
 protected:
  // Starts the runtime and loads the game; the wrapper assembly too unless
  // a test leaves it to the injection.
  void SetUp() override;
  void StartRuntime(bool loadWrapper);

  // A game method by class (namespace Game) and name.
  void* Method(const char* className, const char* name, int params = 0);
  // Runs a static game method; false when it threw.
  bool Call(const char* className, const char* name);
  bool CallInt(const char* className, const char* name, int arg);

  // A mode-1 session with the CPU channel and the node id map open.
  // Each session writes files of its own: a name already written to an
  // earlier node id map is not written again.
  bool StartSampleSession(uint32_t subMode = 0);
  // Stops the session (closing the files) and reads the frames written.
  std::map<int, FrameNodes> StopAndReadFrames();
  int session_ = 0;
  // Every node id map written so far: a later map names only new keys.
  std::map<std::string, std::string> names_;

  std::string Path(const char* name) const { return dir_ + "/" + name; }

  LoadedAgent agent_{ExecutableDir() + "/" + ZYM_AGENT_FILE};
  const ZymApi& x_ = agent_.api();
  MonoHost& host_ = TheMonoHost();
  void* game_ = nullptr;
  std::string dir_;
};

}  // namespace zym::testing
