// Costs of the call-tree hot paths against the floor each cannot beat:
// a push/pop pair against its four counter reads, the main thread's frame
// end against swapping two pointers per touched node, and the background
// writer against formatting the same numbers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/calltree/name_keys.h"
#include "agent/calltree/profiling_record.h"
#include "agent/calltree/sample_stack.h"
#include "agent/base/channels.h"
#include "agent/control/frame_trees.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "agent/base/background_writer.h"
#include "agent/instrumentation/custom_samples.h"
#include "agent/managed/tree_writer.h"
#include "agent/platform/platform.h"
#include "bench/ratio_main.h"
#include "testing/capture_files.h"

#include "include/zym.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string& Dir() {
  static const std::string dir = zym::testing::MakeTempDir("zym-bench-calltree");
  return dir;
}

void StartOnce() {
  static bool started = false;
  if (started) return;
  zym::StartProfiler(nullptr, false, 1, false, false);  // sample mode
  zym::EnsureCounterFrequency();
  started = true;
}

void PushPop(benchmark::State& state) {
  StartOnce();
  const zym::NameKey key = zym::InternName("Update");
  zym::SamplePush(key, zym::kKindCustomSample);  // the node exists from here on
  zym::SamplePop(zym::kKindCustomSample);
  for (auto _ : state) {
    zym::SamplePush(key, zym::kKindCustomSample);
    zym::SamplePop(zym::kKindCustomSample);
  }
}
BENCHMARK(PushPop)->Name("PushPop");

// Through the exports, by name: gates, the intern lookup and the push depth.
void PushPopByName(benchmark::State& state) {
  StartOnce();
  ZYMEnginePushSample("Update");
  ZYMEnginePopSample();
  for (auto _ : state) {
    ZYMEnginePushSample("Update");
    ZYMEnginePopSample();
  }
}
BENCHMARK(PushPopByName)->Name("PushPopByName");

void FourCounterReads(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zym::platform::ReadCounter());
    benchmark::DoNotOptimize(zym::platform::ReadCounter());
    benchmark::DoNotOptimize(zym::platform::ReadCounter());
    benchmark::DoNotOptimize(zym::platform::ReadCounter());
  }
}
BENCHMARK(FourCounterReads)->Name("PushPop/floor");
BENCHMARK(FourCounterReads)->Name("PushPopByName/floor");

// A sample tree with n touched nodes: 10 groups under the root, the rest
// spread evenly below them.
std::vector<zym::NameKey> MakeKeys(int n) {
  std::vector<zym::NameKey> keys;
  for (int i = 0; i < n; ++i) keys.push_back(zym::InternName(("node" + std::to_string(i)).c_str()));
  return keys;
}

void TouchTree(const std::vector<zym::NameKey>& keys) {
  const size_t groups = 10;
  for (size_t g = 0; g < groups; ++g) {
    zym::SamplePush(keys[g], zym::kKindCustomSample);
    for (size_t i = groups + g; i < keys.size(); i += groups) {
      zym::SamplePush(keys[i], zym::kKindCustomSample);
      zym::SamplePop(zym::kKindCustomSample);
    }
    zym::SamplePop(zym::kKindCustomSample);
  }
}

void FrameEnd(benchmark::State& state) {
  StartOnce();
  zym::OpenChannel(zym::Channel::kCpu, (Dir() + "/cpu.txt").c_str());
  const std::vector<zym::NameKey> keys = MakeKeys(int(state.range(0)));
  int frame = zym::Session().lastFrameIndex.load() + 1;
  for (auto _ : state) {
    TouchTree(keys);
    zym::WaitForWriter();  // the previous frame's writer, outside the measured time
    const auto t0 = Clock::now();
    zym::FinishFrameTrees(frame++);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  zym::WaitForWriter();
  zym::OpenChannel(zym::Channel::kCpu, nullptr);
  state.counters["ns_per_node"] = benchmark::Counter(
      double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(FrameEnd)->Name("FrameEnd")->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime();

// The least a roll can do: swap two buffer pointers of every touched node.
void SwapFloor(benchmark::State& state) {
  struct Node {
    void* live;
    void* snapshot;
    char rest[400];
  };
  std::vector<Node*> nodes;
  for (int64_t i = 0; i < state.range(0); ++i) nodes.push_back(new Node{&nodes, nullptr, {}});
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (Node* n : nodes) std::swap(n->live, n->snapshot);
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  for (Node* n : nodes) delete n;
}
BENCHMARK(SwapFloor)->Name("FrameEnd/floor")->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime();

// The background writer: one frame block of n nodes into the CPU file.
void WriteFrame(benchmark::State& state) {
  StartOnce();
  const std::vector<zym::NameKey> keys = MakeKeys(int(state.range(0)));
  zym::WaitForWriter();
  zym::ProfilingRecord* r = zym::MainRecord();
  // Counters at or above the negligible bound, so every line is written.
  for (int i = 0; i < 3; ++i) {
    TouchTree(keys);
    for (auto& [k, group] : r->sampleTree.root->live->children) {
      group->live->AddValue(150);
      for (auto& [k2, leaf] : group->live->children) leaf->live->AddValue(150);
    }
  }
  zym::Roll(r->sampleTree.root, false);
  FILE* out = std::fopen((Dir() + "/writer.txt").c_str(), "wb");
  zym::TreeOutput text;
  zym::WriteTree(r->sampleTree, r->sampleTree.root, 0, true, false, text);
  const int64_t lines = int64_t(std::count(text.lines.begin(), text.lines.end(), '\n'));
  zym::FlushTreeOutput(out, text);
  for (auto _ : state) {
    zym::WriteTree(r->sampleTree, r->sampleTree.root, 0, true, false, text);
    zym::FlushTreeOutput(out, text);
  }
  std::fclose(out);
  state.SetItemsProcessed(state.iterations() * lines);
  state.counters["lines"] = double(lines);
}
BENCHMARK(WriteFrame)->Name("WriteFrame")->Arg(10000);

// Formatting the same five numbers per line with std::to_chars.
void FormatFloor(benchmark::State& state) {
  const int64_t n = state.range(0) + 1;
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (int64_t i = 0; i < n; ++i) {
      char buf[64];
      char* p = buf;
      const uint32_t fields[] = {uint32_t(i % 3), 0x5612a000u + uint32_t(i) * 400u, 0x7f31c0u + uint32_t(i) * 16u, 450u,
                                 3u};
      for (uint32_t f : fields) {
        p = std::to_chars(p, buf + sizeof buf, f).ptr;
        *p++ = ',';
      }
      p[-1] = '\r';
      *p++ = '\n';
      out.append(buf, p);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(FormatFloor)->Name("WriteFrame/floor")->Arg(10000);

}  // namespace

ZYM_BENCHMARK_MAIN();
