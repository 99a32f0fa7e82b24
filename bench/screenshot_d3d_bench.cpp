// The render thread's cost of one screenshot on Wine's Direct3D 11 at
// 1920 × 1080, through the built agent: a game's frames (a costly full-screen
// draw, then the present) with the agent's frame-start and frame-end events,
// one screenshot in 10 slices per round. The figure is the longest single
// render event of each screenshot, the frame that pays most. Its floor is
// the longest slice of the same pixels encoded from memory with the same
// parameters (what a frame end must do however the device is used). Case
// and floor alternate round by round; the files go to a temporary folder
// removed at the end. Needs a display (scripts/bench-windows.sh starts one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "testing/agent_loader.h"
#include "testing/capture_files.h"
#include "testing/d3d11_window.h"
#include "testing/jpeg_decode.h"
#include "testing/zym_api.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr UINT kWidth = 1920, kHeight = 1080;
constexpr uint32_t kSlices = 10;
constexpr int32_t kInit = 1, kBegin = 2, kEnd = 3;
constexpr int32_t kD3D11 = 2, kInitialize = 0, kShutdown = 1;
// Frames a screenshot may take before the round counts as failed.
constexpr int kFrameLimit = 120;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A full-screen picture whose pixel shader does a game's amount of work per
// pixel, so that the device is busy as it is in a game's frame.
const char kShaders[] = R"(
float4 ps(float4 p : SV_Position) : SV_Target {
  float2 uv = p.xy / float2(1920, 1080);
  float3 c = float3(uv, 0.5);
  for (int i = 0; i < 12; ++i) {
    c = c * 1.7 + c.yzx * c.zxy * 3.1 + 0.13;
    c = c - floor(c);
  }
  return float4(lerp(float3(uv, 1 - uv.x), c, 0.25), 1);
}
)";

// The floor: the slices of one picture encoded from memory, each timed.
struct SliceEncoder {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  SliceEncoder() {
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
  }
  ~SliceEncoder() {
    jpeg_destroy_compress(&cinfo);
    free(bytes);
  }
  // The longest slice's milliseconds; pixels are 4 bytes each, R, G, B, X.
  double LongestSlice(const std::vector<uint8_t>& pixels) {
    jpeg_mem_dest(&cinfo, &bytes, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 50, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const uint32_t rowsPerSlice = kHeight / kSlices;
    double longest = 0;
    for (uint32_t row = 0; row < kHeight;) {
      const auto t0 = Clock::now();
      const uint32_t end = std::min<uint32_t>(kHeight, row + rowsPerSlice);
      for (; row < end; ++row) {
        JSAMPROW p = const_cast<JSAMPROW>(&pixels[size_t(row) * kWidth * 4]);
        jpeg_write_scanlines(&cinfo, &p, 1);
      }
      if (row == kHeight) jpeg_finish_compress(&cinfo);
      longest = std::max(longest, Ms(Clock::now() - t0));
    }
    return longest;
  }
};

struct Results {
  std::vector<double> longest, floor, total, frames;
  double eventMs[2 * (1 + kSlices)] = {};
  int fullRounds = 0;
  std::string error;
} gResults;

void LongestRenderEvent(benchmark::State& state) {
  gResults = Results{};
  zym::testing::LoadedAgent loaded(zym::testing::ExecutableDir() + "\\" + ZYM_AGENT_FILE);
  if (!loaded.ok()) {
    state.SkipWithError("the agent does not load");
    return;
  }
  const zym::testing::ZymApi& agent = loaded.api();
  zym::testing::D3D11Window game;
  if (const char* why = game.Make(kWidth, kHeight, kShaders, {"ps"})) {
    gResults.error = why;
    state.SkipWithError(why);
    return;
  }
  const std::string dir = zym::testing::MakeTempDir("zym-bench-d3d") + "\\";
  agent.SetEventId(kInit, kBegin, kEnd, -1, -1);
  agent.Setups(kWidth, kHeight, 0, 0, kSlices, dir.c_str());
  agent.UnitySetGraphicsDevice(game.device, kD3D11, kInitialize);
  agent.UnityRenderEvent(kInit);

  // One game frame: its start event, the draw, its end event, the present;
  // the longest of the two events.
  auto frame = [&](int index, double* total) {
    double longest = 0;
    for (int32_t event : {kBegin, kEnd}) {
      if (event == kEnd) game.Draw(0);
      const auto t0 = Clock::now();
      agent.UnityRenderEvent(event);
      const double t = Ms(Clock::now() - t0);
      longest = std::max(longest, t);
      *total += t;
      if (index >= 0 && index < int(1 + kSlices)) gResults.eventMs[2 * index + (event == kEnd)] += t;
    }
    game.swapChain->Present(0, 0);
    return longest;
  };
  // A few frames first, so that the device has settled.
  for (int i = 0; i < 10; ++i) {
    double ignored = 0;
    frame(-1, &ignored);
  }

  SliceEncoder floorEncoder;
  std::vector<uint8_t> pixels;  // the first screenshot's, as R, G, B, X
  int round = 0;
  for (auto _ : state) {
    const bool floorFirst = round % 2 == 1;
    double floorMs = 0;
    auto runFloor = [&] {
      if (!pixels.empty()) floorMs = floorEncoder.LongestSlice(pixels);
    };
    if (floorFirst) runFloor();
    const std::string name = "shot" + std::to_string(round++);
    if (!agent.ScreenshotSuccess(name.c_str())) {
      state.SkipWithError("request refused");
      break;
    }
    const std::string path = dir + name + ".jpg";
    double longest = 0, total = 0;
    int frames = 0;
    while (frames < kFrameLimit && !zym::testing::JpegComplete(path)) longest = std::max(longest, frame(frames++, &total));
    if (!zym::testing::JpegComplete(path)) {
      state.SkipWithError("no whole file after the frame limit");
      break;
    }
    if (pixels.empty()) {
      const zym::testing::DecodedJpeg d = zym::testing::DecodeJpegFile(path);
      if (!d.ok || d.width != kWidth || d.height != kHeight) {
        state.SkipWithError("the screenshot does not decode at its size");
        break;
      }
      pixels.resize(size_t(kWidth) * kHeight * 4);
      for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
        for (int c = 0; c < 3; ++c) pixels[i * 4 + c] = d.rgb[i * 3 + c];
        pixels[i * 4 + 3] = 255;
      }
    }
    if (!floorFirst) runFloor();
    std::remove(path.c_str());
    state.SetIterationTime(longest / 1e3);
    gResults.longest.push_back(longest);
    gResults.total.push_back(total);
    gResults.frames.push_back(frames);
    if (floorMs > 0) gResults.floor.push_back(floorMs);
    if (frames == int(1 + kSlices)) ++gResults.fullRounds;
  }
  state.counters["floor_ms"] = Median(gResults.floor);
  state.counters["frames"] = Median(gResults.frames);
  agent.UnitySetGraphicsDevice(game.device, kD3D11, kShutdown);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(LongestRenderEvent)
    ->Name("screenshot 1920x1080 on Direct3D 11, longest render event")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Results& r = gResults;
  if (r.longest.empty()) return r.error.empty() ? 0 : 1;
  const double longest = Median(r.longest), floor = Median(r.floor);
  std::printf("ratio longest render event / longest slice encoded from memory   %6.3f  (%.3f ms vs floor %.3f ms, "
              "median of %zu rounds)\n",
              floor > 0 ? longest / floor : 0, longest, floor, r.longest.size());
  std::printf("longest render event per screenshot: median %.3f ms, at most %.3f ms (goal: at most 1 ms)\n", longest,
              *std::max_element(r.longest.begin(), r.longest.end()));
  std::printf("render thread per screenshot: median %.2f ms over a median of %.0f frames (%d of %zu rounds in "
              "%u frames)\n",
              Median(r.total), Median(r.frames), r.fullRounds, r.longest.size(), 1 + kSlices);
  std::printf("mean ms per render event (start, end) by frame:");
  for (uint32_t f = 0; f < 1 + kSlices; ++f)
    std::printf(" %.2f/%.2f", r.eventMs[2 * f] / r.longest.size(), r.eventMs[2 * f + 1] / r.longest.size());
  std::printf("\n");
  return 0;
}
