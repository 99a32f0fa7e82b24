#include "tests/managed/managed_game.h"

#include <sstream>

namespace zym::testing {

std::vector<std::string> FrameNodes::Containing(const std::string& text) const {
  std::vector<std::string> out;
  for (const auto& [path, node] : byPath) {
    if (path.find(text) != std::string::npos) out.push_back(path);
  }
  return out;
}

std::string FrameNodes::Dump() const {
  std::string out;
  for (const auto& [path, node] : byPath) out += path + " " + std::to_string(node.micros) + "us x" + std::to_string(node.calls) + "\n";
  return out;
}

void ManagedGame::SetUp() {
  ASSERT_TRUE(agent_.ok());
  dir_ = MakeTempDir("zym-managed");
}

void ManagedGame::StartRuntime(bool loadWrapper) {
  const std::string bin = ManagedFixtureDir();
  ASSERT_TRUE(host_.Start(MonoRuntimePath(), ExecutableDir() + "/" + ZYM_AGENT_FILE));
  ASSERT_NE(host_.LoadAssembly(bin + "/UnityEngine.dll"), nullptr);
  if (loadWrapper) {
    ASSERT_NE(host_.LoadAssembly(bin + "/ZYMWrapper_Windows.dll"), nullptr);
  }
  ASSERT_NE(host_.LoadAssembly(bin + "/ZymCallBack.dll"), nullptr);
  game_ = host_.LoadAssembly(bin + "/Assembly-CSharp.dll");
  ASSERT_NE(game_, nullptr);
  x_.SetWrapperAssembly((bin + "/ZYMWrapper_Windows.dll").c_str());
  // The runtime's invoke wrappers for these signatures exist before any
  // profiler does, as the engine's player loop has made them long before a
  // session starts; the scenarios then start at their first game method.
  ASSERT_TRUE(Call("Warm", "Static"));
  ASSERT_TRUE(CallInt("Warm", "StaticInt", 1));
  void* warm = host_.NewObject(game_, "Game", "Warm");
  ASSERT_TRUE(host_.Invoke(Method("Warm", "Instance"), warm));
}

void* ManagedGame::Method(const char* className, const char* name, int params) {
  return host_.FindMethod(game_, "Game", className, name, params);
}

bool ManagedGame::Call(const char* className, const char* name) {
  void* m = Method(className, name);
  EXPECT_NE(m, nullptr) << className << "." << name;
  return host_.Invoke(m, nullptr);
}

bool ManagedGame::CallInt(const char* className, const char* name, int arg) {
  void* m = Method(className, name, 1);
  EXPECT_NE(m, nullptr) << className << "." << name;
  void* args[1] = {&arg};
  return host_.Invoke(m, nullptr, args);
}

bool ManagedGame::StartSampleSession(uint32_t subMode) {
  x_.WinProfileCPU(subMode);
  const bool ok = x_.StartProfilerOn(host_.runtimePath().c_str(), false, true, false, nullptr, false);
  ++session_;
  x_.LogCpuFile(Path(("cpu" + std::to_string(session_) + ".txt").c_str()).c_str());
  x_.IdMapFile(Path(("nodes" + std::to_string(session_) + ".txt").c_str()).c_str(), Path("samples.txt").c_str());
  return ok;
}

std::map<int, FrameNodes> ManagedGame::StopAndReadFrames() {
  x_.StopProfiling();
  std::map<std::string, std::string>& names = names_;
  for (const std::string& line : CrlfLines(ReadFileBytes(Path(("nodes" + std::to_string(session_) + ".txt").c_str())))) {
    const size_t comma = line.find(',');
    if (comma != std::string::npos) names[line.substr(0, comma)] = line.substr(comma + 1);
  }
  std::map<int, FrameNodes> frames;
  FrameNodes* current = nullptr;
  std::vector<std::string> stack;
  for (const std::string& line : CrlfLines(ReadFileBytes(Path(("cpu" + std::to_string(session_) + ".txt").c_str())))) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      current = &frames[std::stoi(line.substr(1))];
      stack.clear();
      continue;
    }
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    if (current == nullptr || f.size() != 5) {
      ADD_FAILURE() << "bad line " << line;
      continue;
    }
    const size_t depth = size_t(std::stoi(f[0]));
    if (depth == 0) continue;  // the root
    const auto it = names.find(f[2]);
    const std::string name = it != names.end() ? it->second : "?" + f[2];
    stack.resize(depth - 1);
    stack.push_back(name);
    std::string path;
    for (const std::string& part : stack) path += (path.empty() ? "" : "/") + part;
    FrameNodes::Node& n = current->byPath[path];
    n.micros += uint32_t(std::stoul(f[3]));
    n.calls += uint32_t(std::stoul(f[4]));
  }
  return frames;
}

}  // namespace zym::testing
