#include <gtest/gtest.h>

#include "agent/control/entry.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "testing/engine_double.h"

namespace zym {
namespace {

using testing::EngineDouble;
using testing::Slot;

std::vector<Slot> SlotsOf(const std::vector<testing::Registration>& log) {
  std::vector<Slot> slots;
  for (const auto& r : log) slots.push_back(r.slot);
  return slots;
}

TEST(PluginLoad, RegistersTheThreeCallbacksAndTheProbeWithNullUserValues) {
  EngineDouble& engine = EngineDouble::Instance();
  PluginLoad(engine.Interfaces());
  const auto log = engine.Registrations();
  EXPECT_EQ(SlotsOf(log), (std::vector<Slot>{Slot::kRegisterCreateCategory, Slot::kRegisterCreateMarker,
                                               Slot::kRegisterFrame, Slot::kRegisterCreateThread}));
  for (const auto& r : log) {
    EXPECT_EQ(r.userData, nullptr);
    EXPECT_EQ(r.result, 0);
  }
  EXPECT_TRUE(Session().markerCaptureSupported);
  EXPECT_NE(Session().profilerCallbacks, nullptr);
#if defined(_WIN32)
  EXPECT_EQ(engine.getInterfaceCalls, 1);
#else
  // The by-value GUID slot is ambiguous on this ABI; only the split one is used.
  EXPECT_EQ(engine.getInterfaceCalls, 0);
  EXPECT_EQ(engine.getInterfaceSplitCalls, 1);
#endif
  EXPECT_TRUE(engine.QuerySlotsAgree());
}

class RefusedRegistration : public ::testing::TestWithParam<int> {};

// The sequence stops at the first refusal and capture is then unsupported.
TEST_P(RefusedRegistration, StopsTheSequence) {
  const Slot order[] = {Slot::kRegisterCreateCategory, Slot::kRegisterCreateMarker, Slot::kRegisterFrame,
                        Slot::kRegisterCreateThread};
  const int refused = GetParam();
  EngineDouble& engine = EngineDouble::Instance();
  engine.RefuseSlot(order[refused]);
  PluginLoad(engine.Interfaces());
  EXPECT_EQ(engine.Registrations().size(), size_t(refused + 1));
  EXPECT_FALSE(Session().markerCaptureSupported);
  // Sample mode then takes the runtime-hook path, which has no runtime here.
  EXPECT_FALSE(StartProfiler(nullptr, false, 1, false, false));
  EXPECT_EQ(Session().frameEndHandler, nullptr);
  EXPECT_FALSE(Session().managedCaptureActive);
}
INSTANTIATE_TEST_SUITE_P(EachStep, RefusedRegistration, ::testing::Values(0, 1, 2, 3));

TEST(PluginLoad, WithoutTheProfilerInterfaceRegistersNothing) {
  EngineDouble& engine = EngineDouble::Instance();
  engine.SetOffersProfiler(false);
  PluginLoad(engine.Interfaces());
  EXPECT_TRUE(engine.Registrations().empty());
  EXPECT_FALSE(Session().markerCaptureSupported);
  PluginUnload();
  EXPECT_TRUE(engine.Registrations().empty());
}

TEST(PluginLoad, NullInterfacesAreRefusedQuietly) {
  PluginLoad(nullptr);
  EXPECT_FALSE(Session().markerCaptureSupported);
  EXPECT_NE(Session().mainThreadId.load(), 0u);
}

TEST(PluginLoad, ASecondLoadDoesNotRegisterTwice) {
  EngineDouble& engine = EngineDouble::Instance();
  PluginLoad(engine.Interfaces());
  PluginLoad(engine.Interfaces());
  EXPECT_EQ(engine.ActiveCount(Slot::kRegisterFrame), 1u);
  EXPECT_EQ(engine.ActiveCount(Slot::kRegisterCreateMarker), 1u);
}

TEST(PluginUnload, WithdrawsInOrderAndLeavesNothingRegistered) {
  EngineDouble& engine = EngineDouble::Instance();
  PluginLoad(engine.Interfaces());
  PluginUnload();
  const auto slots = SlotsOf(engine.Registrations());
  ASSERT_EQ(slots.size(), 8u);
  EXPECT_EQ(std::vector<Slot>(slots.begin() + 4, slots.end()),
            (std::vector<Slot>{Slot::kUnregisterCreateCategory, Slot::kUnregisterCreateMarker,
                               Slot::kUnregisterFrame, Slot::kUnregisterCreateThread}));
  for (Slot s : {Slot::kRegisterCreateCategory, Slot::kRegisterCreateMarker, Slot::kRegisterFrame,
                 Slot::kRegisterCreateThread}) {
    EXPECT_EQ(engine.ActiveCount(s), 0u);
  }
  // Loading again after an unload registers afresh.
  PluginLoad(engine.Interfaces());
  EXPECT_EQ(engine.ActiveCount(Slot::kRegisterFrame), 1u);
}

}  // namespace
}  // namespace zym
