// Linked into every unit-test binary that links the agent's objects: before
// each test the agent's process-wide state goes back to what a fresh
// process has, so that a suite passes as one binary in any order
// (--gtest_shuffle), as it does one test per process under ctest.
#include <gtest/gtest.h>

#include "agent/base/boundary.h"
#include "agent/base/session.h"
#include "agent/calltree/profiling_record.h"
#include "agent/calltree/sample_stack.h"
#include "agent/control/entry.h"
#include "agent/control/frame_end.h"
#include "agent/instrumentation/custom_samples.h"
#include "agent/instrumentation/custom_values.h"
#include "agent/managed/method_filter.h"
#include "agent/markers/marker_capture.h"
#include "agent/screenshot/screenshot_helper.h"
#include "testing/engine_double.h"

namespace zym::testing {
namespace {

void ResetAgentState() {
  // As the engine's unload leaves it: no registration, no file open, no
  // writer thread, no frame owed.
  PluginUnload();
  EngineDouble::Instance().Reset();
  ResetMarkerTablesForTesting();
  ResetScreenshotsForTesting();
  ResetCustomSamplesForTesting();
  ResetCustomValuesForTesting();
  ClearMethodFiltersForTesting();
  ResetRecordsForTesting();
  ResetSampleStackForTesting();
  ResetFrameEndForTesting();
  ResetSessionForTesting();
  ResetDropCountsForTesting();
}

class ResetBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ResetAgentState(); }
};

const bool gInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachTest);
  return true;
}();

}  // namespace
}  // namespace zym::testing
