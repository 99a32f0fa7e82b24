// Allocation tracking on a real Mono runtime: objects of known classes
// and sizes counted once under their call paths in the GC channel and the
// cumulative dump, the sweep after release and collection, the census of
// DumpObjectMap, "GC.Collect" regions in sample mode, and three threads
// allocating at once.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/managed/managed_game.h"

namespace zym::testing {
namespace {

// Debian's Mono 6.8 on x86-64: a 16-byte header, then the fields.
constexpr uint32_t kPairSize = 32, kQuadSize = 48;
const std::string kInner = "Alloc.Scenario:Make/Alloc.Scenario:Middle/Alloc.Scenario:Inner";

struct TreeNode {
  uint32_t number = 0;
  uint32_t value1 = 0, count1 = 0, value2 = 0, count2 = 0;
};
// One block of a tree file: nodes by name path, and every node number.
struct TreeBlock {
  std::map<std::string, TreeNode> byPath;
  // Nodes whose path ends with this text, summed.
  TreeNode EndingWith(const std::string& tail) const {
    TreeNode sum;
    for (const auto& [path, n] : byPath) {
      if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0) {
        sum.number = n.number;
        sum.value1 += n.value1;
        sum.count1 += n.count1;
        sum.value2 += n.value2;
        sum.count2 += n.count2;
      }
    }
    return sum;
  }
  std::string Dump() const {
    std::string out;
    for (const auto& [path, n] : byPath)
      out += path + " " + std::to_string(n.value1) + "/" + std::to_string(n.count1) + "\n";
    return out;
  }
};

class AllocationCapture : public ManagedGame {
 protected:
  void SetUp() override {
    ManagedGame::SetUp();
    StartRuntime(true);
    allocations_ = host_.LoadAssembly(ManagedFixtureDir() + "/Allocations.dll");
    ASSERT_NE(allocations_, nullptr);
  }
  // A mode-2 session: the GC channel (and the other threads' one) and the
  // node id map open.
  void StartAllocationSession(bool otherThreadsFile = false) {
    ASSERT_TRUE(x_.StartProfilerOn(host_.runtimePath().c_str(), true, false, false, nullptr, false));
    if (otherThreadsFile) {
      x_.LogGcFile2(Path("gc.txt").c_str(), Path("gc2.txt").c_str());
    } else {
      x_.LogGcFile(Path("gc.txt").c_str());
    }
    x_.IdMapFile(Path("nodes.txt").c_str(), Path("samples.txt").c_str());
  }
  bool Run(const char* className, const char* method, std::vector<int> ints = {}) {
    void* m = host_.FindMethod(allocations_, "Alloc", className, method, int(ints.size()));
    EXPECT_NE(m, nullptr) << className << "." << method;
    std::vector<void*> args;
    for (int& i : ints) args.push_back(&i);
    return host_.Invoke(m, nullptr, args.empty() ? nullptr : args.data());
  }
  bool Dump(const std::string& path) {
    void* m = host_.FindMethod(allocations_, "Alloc", "Scenario", "Dump", 1);
    void* args[1] = {host_.NewString(path.c_str())};
    return host_.Invoke(m, nullptr, args);
  }
  // Every block of a tree file, by frame, named through the node id map
  // written so far (read again at each call).
  std::map<int, TreeBlock> ReadTree(const std::string& file) {
    for (const std::string& line : CrlfLines(ReadFileBytes(Path("nodes.txt")))) {
      const size_t comma = line.find(',');
      if (comma != std::string::npos) names_[line.substr(0, comma)] = line.substr(comma + 1);
    }
    std::map<int, TreeBlock> blocks;
    TreeBlock* current = nullptr;
    std::vector<std::string> stack;
    for (const std::string& line : CrlfLines(ReadFileBytes(Path(file.c_str())))) {
      if (line.empty()) continue;
      if (line[0] == '#') {
        current = &blocks[std::stoi(line.substr(1))];
        stack.clear();
        continue;
      }
      std::vector<std::string> f;
      std::stringstream in(line);
      for (std::string field; std::getline(in, field, ',');) f.push_back(field);
      if (current == nullptr || (f.size() != 5 && f.size() != 7)) {
        ADD_FAILURE() << "bad line " << line;
        continue;
      }
      const size_t depth = size_t(std::stoi(f[0]));
      const auto it = names_.find(f[2]);
      const std::string name = depth == 0 ? "" : it != names_.end() ? it->second : "?" + f[2];
      std::string path;
      if (depth > 0) {
        stack.resize(depth - 1);
        stack.push_back(name);
        for (const std::string& part : stack) path += (path.empty() ? "" : "/") + part;
      }
      TreeNode& n = current->byPath[path];
      n.number = uint32_t(std::stoul(f[1]));
      n.value1 += uint32_t(std::stoul(f[3]));
      n.count1 += uint32_t(std::stoul(f[4]));
      if (f.size() == 7) {
        n.value2 += uint32_t(std::stoul(f[5]));
        n.count2 += uint32_t(std::stoul(f[6]));
      }
    }
    return blocks;
  }
  // Census lines "node,class,bytes,count" as node -> class -> (bytes, count).
  std::map<uint32_t, std::map<std::string, std::pair<uint32_t, uint32_t>>> ReadCensus(const std::string& file, int* frame) {
    std::map<uint32_t, std::map<std::string, std::pair<uint32_t, uint32_t>>> out;
    const auto lines = CrlfLines(ReadFileBytes(Path(file.c_str())));
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return out;
    EXPECT_EQ(lines[0][0], '#');
    *frame = std::stoi(lines[0].substr(1));
    for (size_t i = 1; i < lines.size(); ++i) {
      if (lines[i].empty()) continue;
      std::vector<std::string> f;
      std::stringstream in(lines[i]);
      for (std::string field; std::getline(in, field, ',');) f.push_back(field);
      EXPECT_EQ(f.size(), 4u) << lines[i];
      if (f.size() != 4) continue;
      out[uint32_t(std::stoul(f[0]))][f[1]] = {uint32_t(std::stoul(f[2])), uint32_t(std::stoul(f[3]))};
    }
    return out;
  }

  void* allocations_ = nullptr;
};

TEST_F(AllocationCapture, ObjectsOfKnownClassesAreCountedOnceUnderTheirPathsEachFrame) {
  StartAllocationSession();
  ASSERT_TRUE(Run("Scenario", "Make", {10}));
  ASSERT_TRUE(Run("Scenario", "MakeQuads", {3}));
  x_.SetFrameAtEnd(0);
  ASSERT_TRUE(Run("Scenario", "Make", {4}));
  x_.SetFrameAtEnd(1);
  x_.DumpCallTree(Path("total.txt").c_str());
  x_.StopProfiling();

  auto frames = ReadTree("gc.txt");
  ASSERT_EQ(frames.size(), 2u);
  const TreeNode inner0 = frames[0].EndingWith(kInner);
  EXPECT_EQ(inner0.count1, 10u) << frames[0].Dump();
  EXPECT_EQ(inner0.value1, 10 * kPairSize);
  const TreeNode quads = frames[0].EndingWith("Alloc.Scenario:MakeQuads");
  EXPECT_EQ(quads.count1, 3u);
  EXPECT_EQ(quads.value1, 3 * kQuadSize);
  // Each frame's block holds that frame's allocations only.
  EXPECT_EQ(frames[1].EndingWith(kInner).count1, 4u) << frames[1].Dump();
  EXPECT_EQ(frames[1].EndingWith("Alloc.Scenario:MakeQuads").count1, 0u);
  // Only leaves are counted: the Pairs not again at their callers.
  EXPECT_LT(frames[0].EndingWith("Alloc.Scenario:Make/Alloc.Scenario:Middle").value1, 10 * kPairSize);
  EXPECT_EQ(frames[0].EndingWith("Alloc.Scenario:Make").count1, 0u);

  // The cumulative tree: everything since the start, all of it alive.
  auto total = ReadTree("total.txt");
  ASSERT_EQ(total.size(), 1u);
  const TreeNode all = total.begin()->second.EndingWith(kInner);
  EXPECT_EQ(all.count1, 14u) << total.begin()->second.Dump();
  EXPECT_EQ(all.value1, 14 * kPairSize);
  EXPECT_EQ(all.count2, 14u);
  EXPECT_EQ(all.value2, 14 * kPairSize);
}

TEST_F(AllocationCapture, TheSweepAndTheCensusFollowWhatIsStillAliveAndEnablePrKeepsEveryAllocation) {
  x_.EnablePR();
  StartAllocationSession();
  ASSERT_TRUE(Run("Scenario", "Make", {10}));
  ASSERT_TRUE(Run("Scenario", "MakeQuads", {5}));
  x_.SetFrameAtEnd(0);
  ASSERT_TRUE(Dump(Path("census1.txt")));
  ASSERT_TRUE(Run("Scenario", "ReleasePairs"));
  ASSERT_TRUE(Dump(Path("census2.txt")));
  x_.DumpCallTree(Path("total.txt").c_str());
  x_.StopProfiling();

  const TreeBlock frame = ReadTree("gc.txt")[0];
  const TreeBlock total = ReadTree("total.txt").begin()->second;
  const TreeNode inner = total.EndingWith(kInner), quads = total.EndingWith("Alloc.Scenario:MakeQuads");
  // Released and collected: off the alive counters, still in the totals.
  EXPECT_EQ(inner.value1, 10 * kPairSize) << total.Dump();
  EXPECT_EQ(inner.count1, 10u);
  EXPECT_EQ(inner.value2, 0u);
  EXPECT_EQ(inner.count2, 0u);
  EXPECT_EQ(quads.count2, 5u);
  EXPECT_EQ(quads.value2, 5 * kQuadSize);

  int f1 = -2, f2 = -2;
  auto c1 = ReadCensus("census1.txt", &f1);
  auto c2 = ReadCensus("census2.txt", &f2);
  EXPECT_EQ(f1, 0);
  EXPECT_EQ(f2, 0);
  using Entry = std::pair<uint32_t, uint32_t>;
  // Under cumulative leaves: what is alive at each dump.
  EXPECT_EQ(c1[inner.number]["Pair"], Entry(10 * kPairSize, 10));
  EXPECT_EQ(c1[quads.number]["Quad"], Entry(5 * kQuadSize, 5));
  EXPECT_EQ(c2[inner.number].count("Pair"), 0u);
  EXPECT_EQ(c2[quads.number]["Quad"], Entry(5 * kQuadSize, 5));
  // Under the frame tree's leaves, made at allocation time: kept.
  const uint32_t frameInner = frame.EndingWith(kInner).number;
  ASSERT_NE(frameInner, 0u) << frame.Dump();
  EXPECT_EQ(c1[frameInner]["Pair"], Entry(10 * kPairSize, 10));
  EXPECT_EQ(c2[frameInner]["Pair"], Entry(10 * kPairSize, 10));
}

TEST_F(AllocationCapture, ADeepStackKeepsTheFourOutermostFramesAndTheSixAtTheCut) {
  StartAllocationSession();
  ASSERT_TRUE(Run("Scenario", "Deep", {25, 2}));
  x_.SetFrameAtEnd(0);
  x_.DumpCallTree(Path("total.txt").c_str());
  x_.StopProfiling();
  const TreeBlock frame = ReadTree("gc.txt")[0];
  const TreeBlock total = ReadTree("total.txt").begin()->second;
  std::string trimmed, full;
  for (const auto& [path, n] : frame.byPath)
    if (n.count1 == 2 && path.find("Deep") != std::string::npos) trimmed = path;
  for (const auto& [path, n] : total.byPath)
    if (n.count1 == 2 && path.find("Deep") != std::string::npos) full = path;
  ASSERT_FALSE(trimmed.empty()) << frame.Dump();
  // No filter: the cut is at the innermost frame, and the path has ten
  // levels; the full path has all 26 Deep frames.
  EXPECT_EQ(std::count(trimmed.begin(), trimmed.end(), '/') + 1, 10) << trimmed;
  size_t deepFrames = 0;
  for (size_t at = 0; (at = full.find("Alloc.Scenario:Deep", at)) != std::string::npos; ++at) ++deepFrames;
  EXPECT_EQ(deepFrames, 26u) << full;
}

TEST_F(AllocationCapture, SampleModeMarksEachCollectionAsAGcCollectRegion) {
  ASSERT_TRUE(StartSampleSession(1));
  ASSERT_TRUE(Run("Scenario", "CollectTwice"));
  x_.SetFrameAtEnd(0);
  const auto frames = StopAndReadFrames();
  const auto gc = frames.at(0).Containing("GC.Collect");
  ASSERT_FALSE(gc.empty()) << frames.at(0).Dump();
  uint32_t calls = 0;
  for (const std::string& p : gc) {
    EXPECT_EQ(p.rfind("GC.Collect"), p.size() - 10) << p;
    EXPECT_NE(p.find("Alloc.Scenario:CollectTwice"), std::string::npos) << p;
    calls += frames.at(0).byPath.at(p).calls;
  }
  EXPECT_EQ(calls, 2u);
}

TEST_F(AllocationCapture, ThreeThreadsAllocateIntoTheSharedRecordWhileTheMainThreadCollects) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds back signals from a thread waiting on a mutex,
  // the runtime's own allocator lock included, so the collector's
  // stop-the-world never completes; the same serialisation is checked
  // under ThreadSanitizer with plain threads (Recording.ThreeThreads...).
  GTEST_SKIP() << "the Boehm collector cannot stop the world under ThreadSanitizer";
#endif
  x_.MultiThread(true);
  StartAllocationSession(true);
  constexpr int kPerThread = 3000;
  ASSERT_TRUE(Run("Threads", "Run", {3, kPerThread}));
  x_.SetFrameAtEnd(0);
  x_.DumpCallTree(Path("total.txt").c_str());
  x_.StopProfiling();
  x_.MultiThread(false);
  const TreeBlock others = ReadTree("gc2.txt")[0];
  const TreeNode made = others.EndingWith("Alloc.Threads:Allocate");
  EXPECT_EQ(made.count1, 3u * kPerThread) << others.Dump();
  EXPECT_EQ(made.value1, 3u * kPerThread * kPairSize);
  // The main thread's own allocations stay in its record.
  const TreeBlock main = ReadTree("gc.txt")[0];
  EXPECT_EQ(main.EndingWith("Alloc.Threads:Allocate").count1, 0u);
  EXPECT_EQ(main.EndingWith("Alloc.Threads:Run").count1 >= uint32_t(kPerThread), true) << main.Dump();
}

}  // namespace
}  // namespace zym::testing
