/*
 * Runs small recording steps through the agent's background writer and checks their order, the
 * wait, and survival of a throwing task. Each test posts steps, calls WaitForWriter, and only then
 * reads gOrder without its lock, relying on the wait to mean that no posted step is still running.
 */
#include "agent/base/background_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "agent/base/boundary.h"

namespace zym {
namespace {

std::mutex gOrderLock;
std::vector<int> gOrder;
std::atomic<bool> gRelease{false};

struct Step {
  int index;
  bool throws;
  bool waitForRelease;
};

void RunStep(const WriterTask& task) {
  const Step step = TaskArgs<Step>(task);
  while (step.waitForRelease && !gRelease.load()) std::this_thread::yield();
  // Thrown before the lock and the push, so a throwing step leaves no index in gOrder.
  if (step.throws) throw std::runtime_error("no memory");
  std::lock_guard<std::mutex> hold(gOrderLock);
  gOrder.push_back(step.index);
}

// The steps' record is the test's own process-wide state.
class BackgroundWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drain first: a leftover step could otherwise append after the clear, or spin forever once
    // gRelease is false again.
    WaitForWriter();
    gOrder.clear();
    gRelease.store(false);
  }
};

TEST_F(BackgroundWriter, RunsTasksInPostedOrderAndWaitCoversEveryOne) {
  // More tasks than the queue holds: posting waits for room, none is lost.
  for (int i = 0; i < 30; ++i) PostToWriter(MakeWriterTask(RunStep, Step{i, false, false}));
  WaitForWriter();
  std::vector<int> expected;
  for (int i = 0; i < 30; ++i) expected.push_back(i);
  EXPECT_EQ(gOrder, expected);
}

TEST_F(BackgroundWriter, WaitBlocksUntilARunningTaskEnds) {
  // Posting returns while step 7 still spins; it can record its index only after the releaser sets
  // gRelease.
  PostToWriter(MakeWriterTask(RunStep, Step{7, false, true}));
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gRelease.store(true);
  });
  WaitForWriter();
  EXPECT_TRUE(gRelease.load());
  EXPECT_EQ(gOrder, std::vector<int>{7});
  releaser.join();
}

TEST_F(BackgroundWriter, AThrowingTaskIsCountedAndTheNextStillRuns) {
  const uint64_t before = DropCount(DropCause::kException);
  PostToWriter(MakeWriterTask(RunStep, Step{1, true, false}));
  PostToWriter(MakeWriterTask(RunStep, Step{2, false, false}));
  WaitForWriter();
  EXPECT_EQ(DropCount(DropCause::kException), before + 1);
  EXPECT_EQ(gOrder, std::vector<int>{2});
}

}  // namespace
}  // namespace zym
