// Engine markers through the built agent: the engine double announces and
// emits them, the frame callback ends the frame, and the CPU channel holds
// the main thread's markers nested as emitted, named by the node id map.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/zym_api.h"
#include "testing/capture_files.h"
#include "testing/engine_double.h"

namespace {

using zym::testing::CrlfLines;
using zym::testing::EngineDouble;
using zym::testing::ReadFileBytes;

// Leaves under 100 microseconds are dropped by the writer; each marker here
// spends longer than that.
void Work() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
  while (std::chrono::steady_clock::now() < until) {
  }
}

TEST(AgentMarkers, MainThreadMarkersNestInTheCpuChannel) {
  EngineDouble::Instance().Reset();
  zym::testing::LoadedAgent agent{zym::testing::LoadedAgent::Fresh{}};
  ASSERT_TRUE(agent.ok());
  const std::string dir = zym::testing::MakeTempDir("zym-it-markers");
  EngineDouble& engine = EngineDouble::Instance();
  agent->UnityPluginLoad(engine.Interfaces());
  engine.AnnounceCategory(0, "Render");
  engine.AnnounceCategory(1, "Scripts");
  engine.AnnounceCategory(12, "PlayerLoop");
  const auto* loop = engine.AnnounceMarker("PlayerLoop", 12);  // left out by the default tables
  const auto* update = engine.AnnounceMarker("BehaviourUpdate", 1);
  const auto* render = engine.AnnounceMarker("Camera.Render", 0);
  const auto* culling = engine.AnnounceMarker("Culling", 0);
  const auto* clear = engine.AnnounceMarker("Camera.ClearScreen", 0);  // left out
  const auto* job = engine.AnnounceMarker("WorkerOnly.Job", 1);

  EXPECT_FALSE(agent->StartProfilerOn(nullptr, false, true,
                                                                                            false, nullptr, false));
  agent->LogCpuFile((dir + "/cpu.txt").c_str());
  agent->IdMapFile((dir + "/nodes.txt").c_str(), (dir + "/samples.txt").c_str());

  auto scope = [&](const UnityProfilerMarkerDesc* m, auto inner) {
    engine.Emit(m, 0);
    Work();
    inner();
    engine.Emit(m, 1);
  };
  auto none = [] {};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      engine.Emit(job, 0);
      engine.Emit(job, 1);
    }
  });
  scope(loop, [&] {
    scope(update, none);
    scope(render, [&] {
      scope(culling, none);
      scope(clear, none);
    });
  });
  worker.join();
  agent->SetFrameAtEnd(0);
  engine.RunFrameCallbacks();
  agent->StopProfiling();  // waits for the background dump

  std::map<std::string, std::string> names;
  for (const auto& [id, name] : zym::testing::ReadIdMap(ReadFileBytes(dir + "/nodes.txt"))) {
    names[std::to_string(id)] = name;
  }
  // Rebuild (parent, child, calls) from the depth-first lines.
  std::set<std::tuple<std::string, std::string, std::string>> edges;
  std::vector<std::string> stack;
  const auto lines = CrlfLines(ReadFileBytes(dir + "/cpu.txt"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "#0");
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> f;
    size_t start = 0, comma;
    while ((comma = lines[i].find(',', start)) != std::string::npos) {
      f.push_back(lines[i].substr(start, comma - start));
      start = comma + 1;
    }
    f.push_back(lines[i].substr(start));
    ASSERT_EQ(f.size(), 5u) << lines[i];
    const size_t depth = std::stoul(f[0]);
    ASSERT_LE(depth, stack.size());
    stack.resize(depth);
    const std::string name = names.count(f[2]) ? names[f[2]] : "?" + f[2];
    if (depth > 0) edges.insert({stack.back(), name, f[4]});
    stack.push_back(name);
  }
  const std::set<std::tuple<std::string, std::string, std::string>> expected = {
      {"[Root]", "BehaviourUpdate", "1"},
      {"[Root]", "Camera.Render", "1"},
      {"Camera.Render", "Culling", "1"},
  };
  EXPECT_EQ(edges, expected);
  agent->UnityPluginUnload();
}

}  // namespace
