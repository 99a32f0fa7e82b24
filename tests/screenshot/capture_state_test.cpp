// The capture state machine on the helper itself, with the device double
// behind the worker interface.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "agent/base/boundary.h"
#include "agent/screenshot/screenshot_helper.h"
#include "testing/capture_files.h"
#include "testing/graphics_double.h"
#include "testing/jpeg_decode.h"

namespace zym {
namespace {

using testing::GraphicsDouble;
using testing::Picture;

constexpr uint32_t kWidth = 64, kHeight = 48;

class CaptureStates : public ::testing::Test {
 protected:
  void SetUp() override {
    SetWorkerFactoryForTesting(GraphicsDouble::MakeWorker);
    dir_ = testing::MakeTempDir("zym-shot") + "/";
    device_.picture = Picture::Quadrants(kWidth, kHeight, true);
  }
  void TearDown() override { SetWorkerFactoryForTesting(nullptr); }

  CaptureSettings Settings(uint32_t h, uint32_t fw) const {
    CaptureSettings s;
    s.w = kWidth;
    s.h = h;
    s.fw = fw;
    std::snprintf(s.directory, sizeof s.directory, "%s", dir_.c_str());
    return s;
  }
  std::string File(const char* name) const { return dir_ + name + ".jpg"; }

  // Runs whole frames (a frame start, then a frame end) until the helper
  // is idle; the number of frame ends it took.
  int RunUntilIdle(CScreenShotHelperD3D& helper, int limit = 100) {
    for (int frame = 1; frame <= limit; ++frame) {
      helper.OnBeginDraw();
      helper.OnEndDraw();
      if (helper.state() == IDLE) return frame;
    }
    return -1;
  }

  GraphicsDouble device_;
  std::string dir_;
};

enum class Step {
  kRequest,
  kBegin,
  kEnd,
  kFailNextCapture,
  kForeignFormat,
  kFailNextCopy,
  kFailNextMap,
  kDetach,
  kReattach,
};

struct Transition {
  const char* what;
  int32_t from;
  std::vector<Step> steps;
  int32_t to;
  bool file = false;  // a file exists afterwards
};

// From each state, each event: with fw = 2 the picture is written in two
// slices.
TEST_F(CaptureStates, StateMachineTransitions) {
  using S = Step;
  const Transition table[] = {
      {"request while idle", IDLE, {S::kRequest}, WAIT_FOR_SCREENSHOT},
      {"frame start while idle", IDLE, {S::kBegin}, IDLE},
      {"frame end while idle", IDLE, {S::kEnd}, IDLE},
      {"frame end captures at once", WAIT_FOR_SCREENSHOT, {S::kEnd}, WAIT_FOR_COPY},
      {"frame end with a failing capture", WAIT_FOR_SCREENSHOT, {S::kFailNextCapture, S::kEnd}, WAIT_FOR_CAPTURE},
      {"frame start before the capture", WAIT_FOR_SCREENSHOT, {S::kBegin}, WAIT_FOR_SCREENSHOT},
      {"second request", WAIT_FOR_SCREENSHOT, {S::kRequest}, WAIT_FOR_SCREENSHOT},
      {"capture retried", WAIT_FOR_CAPTURE, {S::kEnd}, WAIT_FOR_COPY},
      {"capture failing again", WAIT_FOR_CAPTURE, {S::kFailNextCapture, S::kEnd}, WAIT_FOR_CAPTURE},
      {"a format the writer cannot take", WAIT_FOR_SCREENSHOT, {S::kForeignFormat, S::kEnd}, IDLE},
      {"a format the writer cannot take on a retry", WAIT_FOR_CAPTURE, {S::kForeignFormat, S::kEnd}, IDLE},
      {"frame start while capturing", WAIT_FOR_CAPTURE, {S::kBegin}, WAIT_FOR_CAPTURE},
      {"frame start copies", WAIT_FOR_COPY, {S::kBegin}, WRITING},
      {"copy failing", WAIT_FOR_COPY, {S::kFailNextCopy, S::kBegin}, WAIT_FOR_COPY},
      {"frame end before the copy", WAIT_FOR_COPY, {S::kEnd}, WAIT_FOR_COPY},
      {"request while copying", WAIT_FOR_COPY, {S::kRequest}, WAIT_FOR_COPY},
      {"first slice", WRITING, {S::kEnd}, WRITING, true},
      {"last slice", WRITING, {S::kEnd, S::kEnd}, IDLE, true},
      {"map failing", WRITING, {S::kFailNextMap, S::kEnd}, WRITING},
      {"frame start while writing", WRITING, {S::kBegin}, WRITING},
      {"request while writing", WRITING, {S::kRequest}, WRITING},
      {"device gone before the capture", WAIT_FOR_SCREENSHOT, {S::kDetach, S::kEnd}, IDLE},
      {"device back before the capture", WAIT_FOR_SCREENSHOT, {S::kDetach, S::kReattach, S::kEnd}, WAIT_FOR_COPY},
      {"device gone while capturing", WAIT_FOR_CAPTURE, {S::kDetach}, IDLE},
      {"device gone before the copy", WAIT_FOR_COPY, {S::kDetach}, IDLE},
      {"device gone while writing", WRITING, {S::kDetach}, IDLE},
      {"request without a device", IDLE, {S::kDetach, S::kRequest}, IDLE},
  };
  for (const Transition& t : table) {
    SCOPED_TRACE(t.what);
    GraphicsDouble device;
    device.picture = device_.picture;
    CScreenShotHelperD3D helper;
    ASSERT_TRUE(helper.ConfigureWithDevice(Settings(kHeight, 2), GraphicsApi::kDirect3D11, &device));
    const std::string name = std::string("t") + std::to_string(&t - table);
    // Reach the starting state.
    if (t.from != IDLE) {
      ASSERT_TRUE(helper.RequestScreenshot(name.c_str()));
    }
    if (t.from == WAIT_FOR_CAPTURE) {
      device.captureFailures = 1;
      helper.OnEndDraw();
    }
    if (t.from == WAIT_FOR_COPY || t.from == WRITING) helper.OnEndDraw();
    if (t.from == WRITING) helper.OnBeginDraw();
    ASSERT_EQ(helper.state(), t.from);
    for (Step s : t.steps) {
      switch (s) {
        case S::kRequest: {
          const bool accepted = helper.RequestScreenshot(name.c_str());
          EXPECT_EQ(accepted, t.to == WAIT_FOR_SCREENSHOT && t.from == IDLE);
          break;
        }
        case S::kBegin: helper.OnBeginDraw(); break;
        case S::kEnd: helper.OnEndDraw(); break;
        case S::kFailNextCapture: device.captureFailures = 1; break;
        case S::kForeignFormat: device.foreignFormats = 1; break;
        case S::kFailNextCopy: device.copyFailures = 1; break;
        case S::kFailNextMap: device.mapFailures = 1; break;
        case S::kDetach: helper.DetachDevice(); break;
        case S::kReattach: ASSERT_TRUE(helper.AttachDevice(GraphicsApi::kDirect3D11, &device)); break;
      }
    }
    EXPECT_EQ(helper.state(), t.to);
    // A file exists only once the last slice is written.
    EXPECT_EQ(testing::FileExists(File(name.c_str())), t.file);
    if (t.file) {
      EXPECT_EQ(testing::DecodeJpegFile(File(name.c_str())).ok, t.to == IDLE);
    }
    if (t.to == IDLE) {
      EXPECT_EQ(device.liveObjects, 0);
    }
    // Idle again, the helper takes the next request.
    if (t.to == IDLE && helper.worker() != nullptr) {
      EXPECT_TRUE(helper.RequestScreenshot("next"));
      EXPECT_GT(RunUntilIdle(helper), 0);
      EXPECT_TRUE(testing::DecodeJpegFile(File("next")).ok);
    }
  }
}

TEST_F(CaptureStates, OneFrameEndPerSliceAfterTheCaptureAndTheCopy) {
  const uint32_t fws[] = {1, 7, 10, kHeight};
  for (uint32_t fw : fws) {
    SCOPED_TRACE(fw);
    GraphicsDouble device;
    device.picture = device_.picture;
    CScreenShotHelperD3D helper;
    ASSERT_TRUE(helper.ConfigureWithDevice(Settings(kHeight, fw), GraphicsApi::kDirect3D9, &device));
    const std::string name = "fw" + std::to_string(fw);
    ASSERT_TRUE(helper.RequestScreenshot(name.c_str()));
    helper.OnEndDraw();  // capture
    helper.OnBeginDraw();  // copy
    ASSERT_EQ(helper.state(), WRITING);
    const uint32_t slices = helper.slicePlan().sliceCount;
    for (uint32_t s = 0; s + 1 < slices; ++s) {
      helper.OnEndDraw();
      ASSERT_EQ(helper.state(), WRITING) << "after slice " << s;
      EXPECT_EQ(helper.currentWriteSlice(), s + 1);
      EXPECT_FALSE(testing::JpegComplete(File(name.c_str())));
    }
    helper.OnEndDraw();
    EXPECT_EQ(helper.state(), IDLE);
    EXPECT_EQ(helper.currentWriteSlice(), 0u);
    EXPECT_EQ(device.maps, int(slices));
    EXPECT_LE(device.largestSliceRows, kHeight / fw + kHeight % (kHeight / fw));
    const testing::DecodedJpeg d = testing::DecodeJpegFile(File(name.c_str()));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, kWidth);
    EXPECT_EQ(d.height, kHeight);
    EXPECT_EQ(device.liveObjects, 0);
  }
}

TEST_F(CaptureStates, AConfiguredHeightAboveTheImageEndsAfterTheLastSlice) {
  // 480 rows configured in 10 slices of 48 over a 48-row image: one slice
  // of rows, then nine empty ones.
  CScreenShotHelperD3D helper;
  ASSERT_TRUE(helper.ConfigureWithDevice(Settings(480, 10), GraphicsApi::kDirect3D11, &device_));
  ASSERT_TRUE(helper.RequestScreenshot("tall"));
  EXPECT_EQ(RunUntilIdle(helper), 1 + 10);
  EXPECT_TRUE(testing::DecodeJpegFile(File("tall")).ok);
}

TEST_F(CaptureStates, FailedMapsAreRetriedWithoutLosingRows) {
  CScreenShotHelperD3D helper;
  ASSERT_TRUE(helper.ConfigureWithDevice(Settings(kHeight, 4), GraphicsApi::kDirect3D11, &device_));
  ASSERT_TRUE(helper.RequestScreenshot("retry"));
  device_.captureFailures = 3;
  device_.copyFailures = 2;
  helper.OnEndDraw();
  for (int i = 0; i < 3; ++i) helper.OnEndDraw();
  EXPECT_EQ(helper.state(), WAIT_FOR_COPY);
  for (int i = 0; i < 3; ++i) helper.OnBeginDraw();
  EXPECT_EQ(helper.state(), WRITING);
  device_.mapFailures = 1;
  helper.OnEndDraw();
  EXPECT_EQ(helper.currentWriteSlice(), 0u);
  EXPECT_EQ(RunUntilIdle(helper), 4);
  EXPECT_EQ(device_.captures, 1);
  EXPECT_EQ(device_.copies, 1);
  EXPECT_TRUE(testing::DecodeJpegFile(File("retry")).ok);
}

TEST_F(CaptureStates, AForeignFormatEndsTheScreenshotAtOnceAndIsCounted) {
  CScreenShotHelperD3D helper;
  ASSERT_TRUE(helper.ConfigureWithDevice(Settings(kHeight, 2), GraphicsApi::kDirect3D11, &device_));
  const uint64_t before = DropCount(DropCause::kScreenshotFormat);
  device_.foreignFormats = 2;
  for (const char* name : {"foreign1", "foreign2"}) {
    ASSERT_TRUE(helper.RequestScreenshot(name));
    helper.OnEndDraw();
    EXPECT_EQ(helper.state(), IDLE);
  }
  EXPECT_EQ(DropCount(DropCause::kScreenshotFormat), before + 2);
  EXPECT_EQ(device_.liveObjects, 0);
  EXPECT_TRUE(testing::ListFiles(dir_).empty());
  // The target the next frame binds is one the writer takes.
  ASSERT_TRUE(helper.RequestScreenshot("native"));
  EXPECT_EQ(RunUntilIdle(helper), 1 + 2);
  EXPECT_TRUE(testing::DecodeJpegFile(File("native")).ok);
}

#if defined(__linux__)
// A disk that fills: the process's file size limit makes every write past
// it fail as a full disk's would (a short write, then none).
class FullDisk : public CaptureStates {
 protected:
  void SetUp() override {
    CaptureStates::SetUp();
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    // Noise does not compress: a 512 × 512 picture makes a file well above
    // the limits below.
    device_.picture = Picture::Quadrants(512, 512, false);
    std::mt19937 random(3);
    for (uint8_t& b : device_.picture.bytes) b = uint8_t(random());
  }
  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
    CaptureStates::TearDown();
  }
  void Limit(rlim_t bytes) {
    rlimit r = saved_;
    r.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
  }
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

TEST_F(FullDisk, AFailedWriteRemovesThePartialFileAndIsCounted) {
  CaptureSettings s = Settings(512, 4);
  CScreenShotHelperD3D helper;
  ASSERT_TRUE(helper.ConfigureWithDevice(s, GraphicsApi::kDirect3D11, &device_));
  const uint64_t before = DropCount(DropCause::kScreenshotNotWritten);
  // Full after 64 KiB, then full from the start: the file opens, the
  // first write fails.
  for (rlim_t room : {rlim_t(65536), rlim_t(0)}) {
    SCOPED_TRACE(room);
    Limit(room);
    ASSERT_TRUE(helper.RequestScreenshot("full"));
    EXPECT_GT(RunUntilIdle(helper), 0);
    EXPECT_FALSE(testing::FileExists(File("full")));
    EXPECT_EQ(device_.liveObjects, 0);
  }
  EXPECT_EQ(DropCount(DropCause::kScreenshotNotWritten), before + 2);
  // With room again the next one is whole.
  setrlimit(RLIMIT_FSIZE, &saved_);
  ASSERT_TRUE(helper.RequestScreenshot("room"));
  EXPECT_EQ(RunUntilIdle(helper), 1 + 4);
  EXPECT_TRUE(testing::DecodeJpegFile(File("room")).ok);
  EXPECT_EQ(DropCount(DropCause::kScreenshotNotWritten), before + 2);
}
#endif

TEST_F(CaptureStates, AFolderThatCannotBeWrittenLeavesNoFileAndFreesTheHelper) {
  CaptureSettings s = Settings(kHeight, 2);
  std::snprintf(s.directory, sizeof s.directory, "%snot-there/", dir_.c_str());
  CScreenShotHelperD3D helper;
  ASSERT_TRUE(helper.ConfigureWithDevice(s, GraphicsApi::kDirect3D11, &device_));
  const uint64_t before = DropCount(DropCause::kScreenshotNotWritten);
  ASSERT_TRUE(helper.RequestScreenshot("lost"));
  EXPECT_EQ(RunUntilIdle(helper), 2);
  EXPECT_EQ(DropCount(DropCause::kScreenshotNotWritten), before + 1);
  EXPECT_EQ(device_.liveObjects, 0);
  EXPECT_TRUE(testing::ListFiles(dir_).empty());
  // The next request, to a folder that exists, works.
  ASSERT_TRUE(testing::MakeDir(dir_ + "not-there"));
  ASSERT_TRUE(helper.RequestScreenshot("found"));
  EXPECT_GT(RunUntilIdle(helper), 0);
  EXPECT_TRUE(testing::DecodeJpegFile(dir_ + "not-there/found.jpg").ok);
}

TEST_F(CaptureStates, NamesAndPathsThatDoNotFitAreRefused) {
  // A long folder, so that a name long enough to overflow the path is
  // still one the file system takes.
  dir_ += std::string(100, 'd') + "/";
  ASSERT_TRUE(testing::MakeDir(dir_));
  CScreenShotHelperD3D helper;
  ASSERT_TRUE(helper.ConfigureWithDevice(Settings(kHeight, 2), GraphicsApi::kDirect3D11, &device_));
  EXPECT_FALSE(helper.RequestScreenshot(nullptr));
  EXPECT_FALSE(helper.RequestScreenshot(std::string(200, 'n').c_str()));
  EXPECT_EQ(helper.state(), IDLE);
  // A name that fits its buffer but makes the path too long: accepted, no
  // file, and the helper is free again.
  const std::string longName(300 - dir_.size() - 4, 'n');
  ASSERT_LT(longName.size(), 200u);
  ASSERT_TRUE(helper.RequestScreenshot(longName.c_str()));
  EXPECT_EQ(RunUntilIdle(helper), 2);
  EXPECT_TRUE(testing::ListFiles(dir_).empty());
  // One byte shorter fits.
  const std::string fits(longName.size() - 1, 'n');
  ASSERT_TRUE(helper.RequestScreenshot(fits.c_str()));
  EXPECT_GT(RunUntilIdle(helper), 0);
  EXPECT_TRUE(testing::DecodeJpegFile(File(fits.c_str())).ok);
}

TEST_F(CaptureStates, RefusedSettingsChangeNothing) {
  CScreenShotHelperD3D helper;
  ASSERT_TRUE(helper.ConfigureWithDevice(Settings(kHeight, 4), GraphicsApi::kDirect3D11, &device_));
  CaptureSettings longDir = Settings(kHeight, 2);
  std::memset(longDir.directory, 'd', sizeof longDir.directory);
  const CaptureSettings refused[] = {Settings(kHeight, 0), Settings(kHeight, kHeight + 1), Settings(0, 1), longDir};
  for (const CaptureSettings& s : refused) {
    EXPECT_FALSE(helper.Configure(s));
    EXPECT_EQ(helper.slicePlan().sliceCount, 4u);
  }
}

TEST_F(CaptureStates, DroppingTheDeviceMidFileRemovesThePartialFile) {
  CScreenShotHelperD3D helper;
  ASSERT_TRUE(helper.ConfigureWithDevice(Settings(kHeight, 4), GraphicsApi::kDirect3D11, &device_));
  ASSERT_TRUE(helper.RequestScreenshot("partial"));
  helper.OnEndDraw();
  helper.OnBeginDraw();
  helper.OnEndDraw();
  ASSERT_TRUE(testing::FileExists(File("partial")));
  helper.DetachDevice();
  EXPECT_EQ(helper.state(), IDLE);
  EXPECT_EQ(device_.workersLive, 0);
  EXPECT_EQ(device_.liveObjects, 0);
  EXPECT_FALSE(testing::FileExists(File("partial")));
  EXPECT_FALSE(helper.RequestScreenshot("no device"));
}

}  // namespace
}  // namespace zym
