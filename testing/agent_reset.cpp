#include "testing/agent_reset.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/base/background_writer.h"
#include "agent/base/boundary.h"
#include "agent/base/channels.h"
#include "agent/base/session.h"
#include "agent/base/setup_config.h"
#include "agent/calltree/profiling_record.h"
#include "agent/calltree/sample_stack.h"
#include "agent/control/entry.h"
#include "agent/control/frame_end.h"
#include "agent/control/frame_trees.h"
#include "agent/device/hardware_stats.h"
#include "agent/instrumentation/custom_samples.h"
#include "agent/instrumentation/custom_values.h"
#include "agent/lua/lua_module.h"
#include "agent/lua/lua_snapshot.h"
#include "agent/managed/method_filter.h"
#include "agent/markers/category_tables.h"
#include "agent/markers/marker_capture.h"
#include "agent/screenshot/screenshot_helper.h"
#include "testing/engine_double.h"

namespace zym::testing {

void ResetAgentState() {
  // What the last test left running writes out first, into its own files.
  WaitForWriter(WriterLane::kFrames);
  lua::WaitForSnapshotFiles();
  CloseHeldFiles();
  ResetLuaForTesting();
  ResetHardwareForTesting();
  ResetMarkerCaptureForTesting();
  ForgetRegistrationsForTesting();
  EngineDouble::Instance().Reset();
  ResetFrameEndForTesting();
  ResetCustomSamplesForTesting();
  ResetCustomValuesForTesting();
  ClearMethodFiltersForTesting();
  ResetScreenshotsForTesting();
  SetAllLeavesForTesting(-1);
  ForgetRecordsForTesting();
  ResetSampleStackForTesting();
  ResetSessionForTesting();
  ResetDropsForTesting();
  ResetLostBlocksForTesting();
  // Settings come from the environment a test may have set.
  for (const char* name : {"ZYM_STACK_DETAIL", "ZYM_MT", "ZYM_ALL_LEAVES"}) {
#if defined(_WIN32)
    _putenv_s(name, "");  // an empty value removes it
#else
    unsetenv(name);
#endif
  }
  SetupConfig::ReloadForTesting();
  UseCategoryTables(CategoryTablePair::kDefault);
}

namespace {

class ResetBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ResetAgentState(); }
};

// Registered before main runs the tests; gtest owns the listener.
const bool gRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachTest);
  return true;
}();

}  // namespace
}  // namespace zym::testing
