// A 1920 × 1080 screenshot written through the exports in 10 slices, one
// per frame end, against the floor: libjpeg-turbo encoding the same pixels
// with the same parameters in one call, into memory, then written at once. Case and floor alternate round by
// round; the files go to a temporary folder removed at the end. Prints the
// throughput ratio (floor time / sliced time) and the largest single frame
// end's share of the whole screenshot.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "agent/screenshot/screenshot_helper.h"
#include "testing/capture_files.h"
#include "testing/graphics_double.h"

#include "include/zym.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kWidth = 1920, kHeight = 1080, kSlices = 10;
constexpr int32_t kInit = 1, kBegin = 2, kEnd = 3;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A frame with a game's mix of smooth areas and detail.
zym::testing::Picture GamePicture() {
  zym::testing::Picture p = zym::testing::Picture::Gradient(kWidth, kHeight, false);
  uint32_t seed = 12345;
  for (size_t i = 0; i < p.bytes.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    if ((i / 4) % kWidth > kWidth / 2) p.bytes[i] = uint8_t(std::min(255u, p.bytes[i] + ((seed >> 24) & 31)));
  }
  return p;
}

struct Totals {
  double sliced = 0, floor = 0;
  std::vector<double> largestShares;  // per round
  double eventTimes[2 * (1 + kSlices)] = {};
  int rounds = 0;
} gTotals;

// The floor: one call with every row into memory, then one write of the
// whole file; one encoder kept for every round, as the agent keeps its own.
struct OneCallEncoder {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  std::vector<JSAMPROW> rows;
  OneCallEncoder() {
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
  }
  ~OneCallEncoder() {
    jpeg_destroy_compress(&cinfo);
    std::free(bytes);
  }
  void Encode(const zym::testing::Picture& p, const std::string& path) {
    // A buffer already as large as the file: no growing it while encoding.
    jpeg_mem_dest(&cinfo, &bytes, &size);
    cinfo.image_width = p.width;
    cinfo.image_height = p.height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 50, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    rows.resize(p.height);
    for (uint32_t y = 0; y < p.height; ++y) rows[y] = const_cast<JSAMPROW>(&p.bytes[y * p.pitch]);
    jpeg_write_scanlines(&cinfo, rows.data(), p.height);
    jpeg_finish_compress(&cinfo);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
  }
};

void SlicedScreenshot(benchmark::State& state) {
  const std::string dir = zym::testing::MakeTempDir("zym-bench-shot") + "/";
  zym::SetWorkerFactoryForTesting(zym::testing::GraphicsDouble::MakeWorker);
  zym::testing::GraphicsDouble device;
  device.picture = GamePicture();
  device.copyOnMap = false;
  SetEventId(kInit, kBegin, kEnd, -1, -1);
  Setups(kWidth, kHeight, 0, 0, kSlices, dir.c_str());
  UnitySetGraphicsDevice(&device, 2, 0);
  UnityRenderEvent(kInit);

  gTotals = Totals{};
  OneCallEncoder floorEncoder;
  int round = 0;
  for (auto _ : state) {
    const bool floorFirst = (round++ % 2) == 1;
    double floorTime = 0;
    auto runFloor = [&] {
      const auto t0 = Clock::now();
      floorEncoder.Encode(device.picture, dir + "floor" + std::to_string(round) + ".jpg");
      floorTime = Seconds(Clock::now() - t0);
    };
    if (floorFirst) runFloor();
    // The sliced case: every render event of one screenshot, timed one by
    // one as the frames that pay for them.
    // A new file each time, as a game's screenshots have new names.
    const std::string name = "shot" + std::to_string(round);
    if (!ScreenshotSuccess(name.c_str())) {
      state.SkipWithError("request refused");
      break;
    }
    // One frame end captures, the next frame start copies, then one slice
    // per frame end: the helper is idle again after 1 + kSlices frames.
    double total = 0, largest = 0;
    for (uint32_t frame = 0; frame < 1 + kSlices; ++frame) {
      for (int32_t event : {kBegin, kEnd}) {
        const auto t0 = Clock::now();
        UnityRenderEvent(event);
        const double t = Seconds(Clock::now() - t0);
        total += t;
        largest = std::max(largest, t);
        gTotals.eventTimes[2 * frame + (event == kEnd)] += t;
      }
    }
    if (!floorFirst) runFloor();
    // The same work on both sides: the same encoder settings give the same
    // bytes.
    const std::string shot = dir + name + ".jpg", floorFile = dir + "floor" + std::to_string(round) + ".jpg";
    const bool same = zym::testing::ReadFileBytes(shot) == zym::testing::ReadFileBytes(floorFile);
    std::remove(shot.c_str());
    std::remove(floorFile.c_str());
    if (!same) {
      state.SkipWithError("the sliced file differs from the one-call file");
      break;
    }
    state.SetIterationTime(total);
    gTotals.sliced += total;
    gTotals.floor += floorTime;
    gTotals.largestShares.push_back(largest / total);
    ++gTotals.rounds;
  }
  state.counters["floor_ms"] = gTotals.rounds ? 1e3 * gTotals.floor / gTotals.rounds : 0;
  UnitySetGraphicsDevice(&device, 2, 1);
  zym::SetWorkerFactoryForTesting(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(SlicedScreenshot)->Name("screenshot 1920x1080 in 10 slices")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gTotals.rounds > 0) {
    std::printf("ratio throughput (one-call encode time / sliced time)   %6.3f  (%.2f ms vs floor %.2f ms, %d rounds)\n",
                gTotals.floor / gTotals.sliced, 1e3 * gTotals.sliced / gTotals.rounds,
                1e3 * gTotals.floor / gTotals.rounds, gTotals.rounds);
    std::vector<double>& shares = gTotals.largestShares;
    std::sort(shares.begin(), shares.end());
    std::printf("ratio largest frame end / whole screenshot              %6.3f  (median of rounds; %.3f at the 90th "
                "percentile, %.3f at most)\n",
                shares[shares.size() / 2], shares[shares.size() * 9 / 10], shares.back());
    std::printf("mean ms per render event (start, end) by frame:");
    for (uint32_t frame = 0; frame < 1 + kSlices; ++frame)
      std::printf(" %.2f/%.2f", 1e3 * gTotals.eventTimes[2 * frame] / gTotals.rounds,
                  1e3 * gTotals.eventTimes[2 * frame + 1] / gTotals.rounds);
    std::printf("\n");
  }
  return 0;
}
