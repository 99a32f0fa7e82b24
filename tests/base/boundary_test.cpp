/*
 * Checks the guards at the agent's boundary: exceptions turned into fallback values, calls refused
 * off the main thread, and the drop report on stderr. The tests compare whole drop counts, not
 * differences, so they need the causes they read to start at zero in the process.
 */
#include "agent/base/boundary.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>

#include "agent/base/session.h"
#include "agent/platform/platform.h"

namespace zym {
namespace {

TEST(Boundary, GuardedSwallowsAndCountsAnException) {
  const int value = Guarded([]() -> int { throw std::bad_alloc(); }, -1);
  EXPECT_EQ(value, -1);
  GuardedVoid([] { throw std::bad_alloc(); });
  // One from each guard; the later call that returns 5 adds none.
  EXPECT_EQ(DropCount(DropCause::kException), 2u);
  EXPECT_EQ(Guarded([] { return 5; }), 5);
  EXPECT_EQ(DropCount(DropCause::kException), 2u);
}

TEST(Boundary, MainThreadGateCountsRefusalsOnOtherThreads) {
  Session().mainThreadId.store(0);
  EXPECT_TRUE(MainThreadGate());  // no main thread named yet: nothing to race with
  Session().mainThreadId.store(platform::CurrentThreadId());
  EXPECT_TRUE(MainThreadGate());
  // Starts true, so the false below can come only from the call on the new thread.
  bool other = true;
  std::thread([&] { other = MainThreadGate(); }).join();
  EXPECT_FALSE(other);
  EXPECT_EQ(DropCount(DropCause::kOffMainThread), 1u);
}

TEST(Boundary, ReportNamesEachNonZeroCauseOnceThenStartsAfresh) {
  ::testing::internal::CaptureStderr();
  ReportDrops();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  CountDrop(DropCause::kFrameBlockLost);
  CountDrop(DropCause::kOffMainThread);
  CountDrop(DropCause::kOffMainThread);
  ::testing::internal::CaptureStderr();
  ReportDrops();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zym: dropped: lost frame blocks 1, calls refused off the main thread 2\n");
  // Printing a cause also resets it, so the next report is silent.
  EXPECT_EQ(DropCount(DropCause::kOffMainThread), 0u);
  ::testing::internal::CaptureStderr();
  ReportDrops();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zym
