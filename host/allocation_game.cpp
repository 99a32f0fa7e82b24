// The allocation game: the fixture game's C# behaviours and allocation
// scenarios on an embedded Mono runtime, profiled in allocation mode as the
// kit does it. Each frame's allocation paths go to the GC channel; at the
// end the cumulative tree is dumped and the census of live objects is
// written through the kit's export, called from managed code. Leaves a
// capture folder the report reads.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/capture_files.h"
#include "testing/mono_host.h"
#include "testing/zym_api.h"

namespace {

const char kUsage[] =
    "usage: zym_alloc_game [--frames N] [--out DIR]\n"
    "  --frames N  frames to play (default 180)\n"
    "  --out DIR   capture folder (default ./alloc-capture)\n";

}  // namespace

int main(int argc, char** argv) {
  int frames = 180;
  std::string outDir = "alloc-capture";
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if ((flag == "--frames" || flag == "--out") && i + 1 < argc) {
      const char* value = argv[++i];
      if (flag == "--frames") {
        frames = std::atoi(value);
        if (frames <= 0) {
          std::fputs(kUsage, stderr);
          return 2;
        }
      } else {
        outDir = value;
      }
    } else {
      std::fputs(kUsage, flag == "--help" ? stdout : stderr);
      return flag == "--help" ? 0 : 2;
    }
  }
  const std::string agentPath = zym::testing::DefaultAgentPath();
  zym::testing::LoadedAgent loaded(agentPath);
  if (!loaded.ok()) {
    std::fprintf(stderr, "zym_alloc_game: cannot load the agent from %s\n", agentPath.c_str());
    return 1;
  }
  const zym::testing::ZymApi& agent = loaded.api();
  if (!zym::testing::MakeDir(outDir)) {
    std::fprintf(stderr, "zym_alloc_game: cannot create %s\n", outDir.c_str());
    return 1;
  }
  const std::filesystem::path out(outDir);
  auto file = [&](const char* name) { return std::filesystem::absolute(out / name).string(); };

  // The engine's part: the runtime started, the game's assemblies loaded.
  zym::testing::MonoHost& host = zym::testing::TheMonoHost();
  const std::string bin = zym::testing::ManagedFixtureDir();
  if (!host.Start(zym::testing::MonoRuntimePath(), agentPath)) return 1;
  void* assemblies[4] = {host.LoadAssembly(bin + "/UnityEngine.dll"), host.LoadAssembly(bin + "/ZYMWrapper_Windows.dll"),
                         host.LoadAssembly(bin + "/Assembly-CSharp.dll"), host.LoadAssembly(bin + "/Allocations.dll")};
  for (void* a : assemblies) {
    if (a == nullptr) {
      std::fprintf(stderr, "zym_alloc_game: the game's assemblies are missing in %s\n", bin.c_str());
      return 1;
    }
  }
  void* game = assemblies[2];
  void* allocations = assemblies[3];
  void* player = host.NewObject(game, "Game", "Player");
  void* update = host.FindMethod(game, "Game", "Player", "Update", 0);
  void* lateUpdate = host.FindMethod(game, "Game", "Player", "LateUpdate", 0);
  void* play = host.FindMethod(allocations, "Alloc", "Frames", "Play", 1);
  void* dump = host.FindMethod(allocations, "Alloc", "Scenario", "Dump", 1);
  if (player == nullptr || update == nullptr || lateUpdate == nullptr || play == nullptr || dump == nullptr) {
    std::fprintf(stderr, "zym_alloc_game: the game's behaviours are missing\n");
    return 1;
  }

  // The managed side's call sequence for an allocation-mode run.
  agent.SetWrapperAssembly((bin + "/ZYMWrapper_Windows.dll").c_str());
  agent.EnablePR();
  if (!agent.StartProfilerOn(host.runtimePath().c_str(), true, 0, false, nullptr, false)) {
    std::fprintf(stderr, "zym_alloc_game: the agent did not bind the runtime\n");
    return 1;
  }
  agent.LogGcFile(file("gc.txt").c_str());
  agent.LogTimeFile(file("time.txt").c_str());
  agent.LogFpsFile(file("fps.txt").c_str());
  agent.LogMemoryFile(file("memory.txt").c_str());
  agent.FrameIdMapFile(file("frame_idmap.txt").c_str());
  agent.IdMapFile(file("node_idmap.txt").c_str(), file("sample_ids.txt").c_str());

  for (int i = 0; i < frames; ++i) {
    host.Invoke(update, player);
    host.Invoke(lateUpdate, player);
    void* args[1] = {&i};
    host.Invoke(play, nullptr, args);
    agent.SetFrameAtEnd(i);
  }
  agent.DumpCallTree(file("calltree.txt").c_str());
  void* censusArgs[1] = {host.NewString(file("census.txt").c_str())};
  host.Invoke(dump, nullptr, censusArgs);
  agent.StopProfiling();

  std::printf("zym_alloc_game: %d frames in allocation mode, capture folder %s\n", frames,
              std::filesystem::absolute(out).string().c_str());
  for (const std::string& name : zym::testing::ListFiles(outDir)) {
    std::printf("  %-20s %10lld bytes\n", name.c_str(), zym::testing::FileSize(file(name.c_str())));
  }
  return 0;
}
