// The agent's process-wide state put back as a fresh load finds it, so that
// a unit-test binary runs its tests in one process, in any order. Linking
// agent_reset.cpp into a suite resets before each of its tests.
#pragma once

namespace zym::testing {

void ResetAgentState();

}  // namespace zym::testing
