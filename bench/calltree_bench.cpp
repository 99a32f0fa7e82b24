// The frame end and the frame dump against the floors they cannot beat,
// each interleaved with its floor round by round:
// - the main thread's frame end after a busy frame (caches cold, as in a
//   game) against a flat walk that swaps the buffer pointers of the same
//   touched nodes;
// - the frame dump as the background writer runs it against formatting
//   the same lines into a kept buffer and writing them with one fwrite.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/base/background_writer.h"
#include "agent/base/channels.h"
#include "agent/base/session.h"
#include "agent/calltree/name_keys.h"
#include "agent/calltree/profiling_record.h"
#include "agent/calltree/sample_stack.h"
#include "agent/control/frame_trees.h"
#include "agent/control/session_control.h"
#include "bench/interleave.h"
#include "bench/ratio_main.h"

namespace {

using zym::CallNode;
using zym::bench::Interleave;
using zym::bench::PairTimes;
using zym::bench::TimeNs;

const std::string& Dir() { return zym::bench::TempDir("zym-bench-calltree"); }

void StartOnce() {
  static bool started = false;
  if (started) return;
  zym::StartProfiler(nullptr, false, 1, false, false);  // sample mode
  zym::EnsureCounterFrequency();
  zym::OpenChannel(zym::Channel::kCpu, (Dir() + "/cpu.txt").c_str());
  started = true;
}

// A sample tree of n nodes: 10 groups under the root, the rest spread
// evenly below them. Every node is touched by every frame.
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

// The nodes of the main sample tree below the root, in pre-order.
std::vector<CallNode*> TreeNodes() {
  std::vector<CallNode*> nodes;
  std::vector<CallNode*> pending{zym::MainRecord()->sampleTree.root};
  while (!pending.empty()) {
    CallNode* n = pending.back();
    pending.pop_back();
    nodes.push_back(n);
    for (auto& [k, child] : n->live->children) pending.push_back(child);
  }
  return nodes;
}

// What a game's frame does to the caches between two frame ends.
void EvictCaches() {
  static std::vector<char> big(64 << 20, 1);
  volatile char sink = 0;
  for (size_t i = 0; i < big.size(); i += 64) {
    big[i] = char(big[i] + 1);
    sink = sink + big[i];
  }
}

void FrameEnd(benchmark::State& state) {
  StartOnce();
  const int n = int(state.range(0));
  const std::vector<zym::NameKey> keys = MakeKeys(n);
  int frame = zym::Session().lastFrameIndex.load() + 1;
  TouchTree(keys);  // makes the nodes
  zym::FinishFrameTrees(frame++);
  zym::WaitForWriter();
  const std::vector<CallNode*> nodes = TreeNodes();
  PairTimes t;
  for (auto _ : state) {
    t = Interleave(
        21, double(nodes.size()),
        [&] {
          TouchTree(keys);
          EvictCaches();
          const double ns = TimeNs([&] { zym::FinishFrameTrees(frame++); });
          zym::WaitForWriter();
          return ns;
        },
        [&] {
          EvictCaches();
          const double ns = TimeNs([&] {
            for (CallNode* node : nodes) std::swap(node->live, node->snapshot);
            benchmark::ClobberMemory();
          });
          for (CallNode* node : nodes) std::swap(node->live, node->snapshot);
          return ns;
        });
  }
  zym::bench::ReportPair(state, "FrameEnd/touched_nodes:" + std::to_string(n) + " (ns per node)", t);
}
BENCHMARK(FrameEnd)->Name("FrameEnd")->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The frame dump of n nodes, every line written, as the writer runs it.
void FrameDump(benchmark::State& state) {
  StartOnce();
  const int n = int(state.range(0));
  const std::vector<zym::NameKey> keys = MakeKeys(n);
  zym::ProfilingRecord* r = zym::MainRecord();
  int frame = zym::Session().lastFrameIndex.load() + 1;
  TouchTree(keys);
  zym::FinishFrameTrees(frame++);
  zym::WaitForWriter();
  const std::vector<CallNode*> nodes = TreeNodes();
  // A frame whose every node is above the negligible bound, rolled as the
  // frame end rolls it, without handing it to the writer.
  auto prepare = [&] {
    TouchTree(keys);
    for (CallNode* node : nodes) node->live->AddValue(150);
    zym::Roll(r->sampleTree.root, false);
  };
  // The floor's lines: the same five numbers a line, one fwrite.
  struct Line {
    uint32_t depth, number, key, value, count;
  };
  std::vector<Line> lines;
  FILE* floorFile = std::fopen((Dir() + "/floor.txt").c_str(), "wb");
  std::string text;
  zym::FrameDumpSettings settings;
  settings.mode = zym::kModeSample;
  PairTimes t;
  for (auto _ : state) {
    t = Interleave(
        21, double(n),
        [&] {
          prepare();
          settings.frame = frame++;
          return TimeNs([&] { zym::DumpFrameTrees(settings); });
        },
        [&] {
          prepare();
          lines.clear();
          for (CallNode* node : nodes) {
            lines.push_back({2, node->NodeNumber(), node->ShortKey(), node->snapshot->value1, node->snapshot->count1});
          }
          const double ns = TimeNs([&] {
            text.clear();
            text.append("#123456\r\n");
            for (const Line& l : lines) {
              char buf[64];
              char* p = buf;
              for (uint32_t f : {l.depth, l.number, l.key, l.value, l.count}) {
                p = std::to_chars(p, buf + sizeof buf, f).ptr;
                *p++ = ',';
              }
              p[-1] = '\r';
              *p++ = '\n';
              text.append(buf, p);
            }
            std::fwrite(text.data(), 1, text.size(), floorFile);
            std::fflush(floorFile);
          });
          // Leaves the tree as the case leaves it.
          zym::ClearTouched(r->sampleTree.root);
          return ns;
        });
  }
  std::fclose(floorFile);
  zym::bench::ReportPair(state, "FrameDump/nodes:" + std::to_string(n) + " (ns per line)", t);
  state.counters["ms_per_dump"] = t.caseNs * n / 1e6;
}
BENCHMARK(FrameDump)->Name("FrameDump")->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

ZYM_BENCHMARK_MAIN();
