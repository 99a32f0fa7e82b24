// The screenshot exports as the engine and the managed side call them, with
// the device double standing in for Direct3D.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "agent/screenshot/screenshot_helper.h"
#include "testing/capture_files.h"
#include "testing/graphics_double.h"
#include "testing/jpeg_decode.h"

#include "include/zym.h"

namespace zym {
namespace {

using testing::GraphicsDouble;
using testing::Picture;

constexpr int32_t kInit = 10, kBegin = 11, kEnd = 12, kSpare = 13, kFifth = 14;
constexpr int32_t kD3D9 = 1, kD3D11 = 2;
constexpr int32_t kInitialize = 0, kShutdown = 1, kBeforeReset = 2, kAfterReset = 3;
constexpr uint32_t kWidth = 96, kHeight = 64;

class ScreenshotExports : public ::testing::Test {
 protected:
  void SetUp() override {
    SetWorkerFactoryForTesting(GraphicsDouble::MakeWorker);
    dir_ = testing::MakeTempDir("zym-shot") + "/";
    device_.picture = Picture::Quadrants(kWidth, kHeight, false);
    SetEventId(kInit, kBegin, kEnd, kSpare, kFifth);
  }
  // The engine shuts its device down before it goes, as the double does
  // at the end of each test.
  void TearDown() override {
    UnitySetGraphicsDevice(&device_, kD3D11, kShutdown);
    EXPECT_EQ(device_.workersLive, 0);
    EXPECT_EQ(device_.liveObjects, 0);
    SetWorkerFactoryForTesting(nullptr);
  }

  void Ready(uint32_t fw = 4) {
    Setups(kWidth, kHeight, 0, 0, fw, dir_.c_str());
    UnitySetGraphicsDevice(&device_, kD3D9, kInitialize);
    UnityRenderEvent(kInit);
  }
  // Frames (start, end) until `name` is a whole JPEG; frame ends taken.
  int FramesUntilWritten(const std::string& name, int limit = 100) {
    for (int frame = 1; frame <= limit; ++frame) {
      UnityRenderEvent(kBegin);
      UnityRenderEvent(kEnd);
      if (testing::JpegComplete(File(name))) return frame;
    }
    return -1;
  }
  std::string File(const std::string& name) const { return dir_ + name + ".jpg"; }

  GraphicsDouble device_;
  std::string dir_;
};

// The two named features, and only where a device can be captured: on
// Windows, or here with the device double's factory; on Linux without it
// nothing (there is no Direct3D).
TEST(ScreenshotFeatures, ExactlyTheTwoNamedFeaturesWhereADeviceCanBeCaptured) {
  const std::pair<const char*, bool> cases[] = {
      {"ScreenshotSuccess", true}, {"EventId", true},  {"Event", false},  {"eventid", false},
      {"EventIdX", false},         {"", false},        {"Screenshot", false}, {nullptr, false},
  };
#if defined(_WIN32)
  constexpr bool kDirect3D = true;
#else
  constexpr bool kDirect3D = false;
#endif
  for (bool withDouble : {false, true}) {
    SCOPED_TRACE(withDouble ? "device double" : "no double");
    SetWorkerFactoryForTesting(withDouble ? GraphicsDouble::MakeWorker : nullptr);
    for (const auto& [feature, supported] : cases)
      EXPECT_EQ(SupportFeature(feature), supported && (withDouble || kDirect3D)) << (feature ? feature : "(null)");
  }
  SetWorkerFactoryForTesting(nullptr);
}

TEST_F(ScreenshotExports, AScreenshotOverRenderEvents) {
  Ready(4);
  EXPECT_TRUE(ScreenshotSuccess("shot1"));
  EXPECT_FALSE(ScreenshotSuccess("shot2"));  // the same frame: refused
  // One frame end captures, the next frame start copies, then a slice per
  // frame end.
  EXPECT_EQ(FramesUntilWritten("shot1"), 1 + 4);
  EXPECT_FALSE(testing::FileExists(File("shot2")));
  const testing::DecodedJpeg d = testing::DecodeJpegFile(File("shot1"));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, kWidth);
  EXPECT_EQ(d.height, kHeight);
  double topLeft[3];
  d.Mean(4, 4, kWidth / 2 - 4, kHeight / 2 - 4, topLeft);
  EXPECT_GT(topLeft[0], 200);  // red
  EXPECT_LT(topLeft[2], 50);
  EXPECT_EQ(device_.liveObjects, 0);
  // Repeated requests, each after the last slice of the one before.
  for (int i = 0; i < 3; ++i) {
    const std::string name = "again" + std::to_string(i);
    Screenshot(name.c_str());
    EXPECT_EQ(FramesUntilWritten(name), 5);
  }
}

TEST_F(ScreenshotExports, NothingHappensWithoutADirect3DDeviceOrBeforeInit) {
  Setups(kWidth, kHeight, 0, 0, 4, dir_.c_str());
  NativeInit();
  EXPECT_FALSE(ScreenshotSuccess("none"));
  // Other device types leave the API as it was (none).
  UnitySetGraphicsDevice(&device_, 0, kInitialize);
  UnitySetGraphicsDevice(&device_, 4, kInitialize);
  UnityRenderEvent(kInit);
  EXPECT_FALSE(ScreenshotSuccess("none"));
  // A device, but the begin and end events come before init.
  UnitySetGraphicsDevice(&device_, kD3D11, kInitialize);
  for (int32_t id : {kBegin, kEnd, kFifth, kSpare, -1}) UnityRenderEvent(id);
  BeginDraw();
  EndDraw();
  EXPECT_FALSE(ScreenshotSuccess("none"));
  EXPECT_EQ(device_.workersMade, 0);
  NativeInit();
  EXPECT_TRUE(ScreenshotSuccess("now"));
  // Direct calls drive the helper as the render events do.
  for (int i = 0; i < 5; ++i) {
    BeginDraw();
    EndDraw();
  }
  EXPECT_TRUE(testing::DecodeJpegFile(File("now")).ok);
  EXPECT_TRUE(testing::ListFiles(dir_) == std::vector<std::string>{"now.jpg"});
}

TEST_F(ScreenshotExports, BadSettingsAreRefusedAndKeepTheLastGoodOnes) {
  const std::string tooLong(200, 'd');
  const struct {
    uint32_t h, fw;
    const char* dir;
  } refused[] = {{kHeight, 0, dir_.c_str()},      {kHeight, kHeight + 1, dir_.c_str()}, {0, 1, dir_.c_str()},
                 {kHeight, 4, nullptr},           {kHeight, 4, tooLong.c_str()}};
  UnitySetGraphicsDevice(&device_, kD3D11, kInitialize);
  // Never a good setting: init does nothing.
  for (const auto& r : refused) Setups(kWidth, r.h, 0, 0, r.fw, r.dir);
  UnityRenderEvent(kInit);
  EXPECT_FALSE(ScreenshotSuccess("early"));
  Setups(kWidth, kHeight, 0, 0, 2, dir_.c_str());
  for (const auto& r : refused) Setups(kWidth, r.h, 0, 0, r.fw, r.dir);
  UnityRenderEvent(kInit);
  ASSERT_TRUE(ScreenshotSuccess("good"));
  EXPECT_EQ(FramesUntilWritten("good"), 1 + 2);
  EXPECT_EQ(device_.maps, 2);
}

TEST_F(ScreenshotExports, NamesThatDoNotFitAreRefused) {
  Ready();
  EXPECT_FALSE(ScreenshotSuccess(nullptr));
  Screenshot(nullptr);
  EXPECT_FALSE(ScreenshotSuccess(std::string(200, 'n').c_str()));
  EXPECT_TRUE(ScreenshotSuccess(std::string(150, 'n').c_str()));
}

TEST_F(ScreenshotExports, ShutdownMidCaptureReleasesEverythingAndANewDeviceWorks) {
  for (int32_t stage = 0; stage < 3; ++stage) {
    SCOPED_TRACE(stage);
    GraphicsDouble device;
    device.picture = device_.picture;
    Setups(kWidth, kHeight, 0, 0, 4, dir_.c_str());
    UnitySetGraphicsDevice(&device, kD3D11, kInitialize);
    NativeInit();
    ASSERT_TRUE(ScreenshotSuccess("cut"));
    UnityRenderEvent(kEnd);  // captured
    if (stage >= 1) UnityRenderEvent(kBegin);  // copied
    if (stage >= 2) UnityRenderEvent(kEnd);  // first slice written
    UnitySetGraphicsDevice(&device, kD3D11, kShutdown);
    EXPECT_EQ(device.workersLive, 0);
    EXPECT_EQ(device.liveObjects, 0);
    EXPECT_FALSE(testing::FileExists(File("cut")));
    EXPECT_FALSE(ScreenshotSuccess("cut"));
    for (int i = 0; i < 3; ++i) {
      UnityRenderEvent(kBegin);
      UnityRenderEvent(kEnd);
    }
    // The next device takes requests again.
    UnitySetGraphicsDevice(&device_, kD3D11, kInitialize);
    ASSERT_TRUE(ScreenshotSuccess("after"));
    EXPECT_EQ(FramesUntilWritten("after"), 5);
    ASSERT_EQ(std::remove(File("after").c_str()), 0);
  }
}

TEST_F(ScreenshotExports, ADeviceResetAbandonsTheCaptureAndTheNextOneWorks) {
  Ready();
  ASSERT_TRUE(ScreenshotSuccess("reset"));
  UnityRenderEvent(kEnd);
  UnityRenderEvent(kBegin);
  UnitySetGraphicsDevice(&device_, kD3D9, kBeforeReset);
  EXPECT_EQ(device_.liveObjects, 0);
  EXPECT_FALSE(ScreenshotSuccess("during"));
  UnitySetGraphicsDevice(&device_, kD3D9, kAfterReset);
  EXPECT_FALSE(testing::FileExists(File("reset")));
  ASSERT_TRUE(ScreenshotSuccess("after"));
  EXPECT_EQ(FramesUntilWritten("after"), 5);
}

TEST_F(ScreenshotExports, ASecondInitReconfiguresTheOneHelper) {
  Ready(4);
  ASSERT_TRUE(ScreenshotSuccess("first"));
  UnityRenderEvent(kEnd);
  Setups(kWidth, kHeight, 0, 0, 2, dir_.c_str());
  UnityRenderEvent(kInit);
  EXPECT_EQ(device_.workersMade, 2);
  EXPECT_EQ(device_.workersLive, 1);
  EXPECT_EQ(device_.liveObjects, 0);
  ASSERT_TRUE(ScreenshotSuccess("second"));
  EXPECT_EQ(FramesUntilWritten("second"), 1 + 2);
}

TEST_F(ScreenshotExports, RequestsFromAnotherThreadMeetTheRenderThread) {
  Ready(2);
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::thread managed([&] {
    for (int i = 0; !stop.load(); ++i) {
      if (ScreenshotSuccess(("race" + std::to_string(accepted.load())).c_str())) ++accepted;
      std::this_thread::yield();
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (accepted.load() < 20 && std::chrono::steady_clock::now() < deadline) {
    UnityRenderEvent(kBegin);
    UnityRenderEvent(kEnd);
    std::this_thread::yield();
  }
  stop = true;
  managed.join();
  // Let the last accepted one finish.
  for (int frame = 0; frame < 5; ++frame) {
    UnityRenderEvent(kBegin);
    UnityRenderEvent(kEnd);
  }
  ASSERT_GT(accepted.load(), 0);
  EXPECT_EQ(int(testing::ListFiles(dir_).size()), accepted.load());
  for (int i = 0; i < accepted.load(); ++i)
    EXPECT_TRUE(testing::DecodeJpegFile(File("race" + std::to_string(i))).ok) << i;
}

}  // namespace
}  // namespace zym
