#include "agent/markers/category_tables.h"

#include <gtest/gtest.h>

namespace zym {
namespace {

struct SelectionCase {
  CategoryTablePair pair;
  const char* category;  // null: never announced
  const char* marker;
  bool selected;
};

class MarkerSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(MarkerSelection, FollowsExclusionThenException) {
  const SelectionCase& c = GetParam();
  UseCategoryTables(c.pair);
  EXPECT_EQ(IsMarkerSelected(c.category, c.marker), c.selected)
      << (c.category ? c.category : "(none)") << " / " << c.marker;
}

constexpr auto kDefault = CategoryTablePair::kDefault;
constexpr auto kDetail = CategoryTablePair::kDetail;
constexpr auto kNone = CategoryTablePair::kNone;

INSTANTIATE_TEST_SUITE_P(
    Tables, MarkerSelection,
    ::testing::Values(
        // Default pair.
        SelectionCase{kDefault, "Render", "Camera.Render", true},
        SelectionCase{kDefault, "Render", "RenderTexture.SetActive", false},
        SelectionCase{kDefault, "Render", "Camera.ClearScreen", false},
        SelectionCase{kDefault, "Particles", "ParticleSystem.Update", true},
        SelectionCase{kDefault, "Particles", "ParticleSystem.ScheduleJobs", false},
        SelectionCase{kDefault, "GUI", "GUI.Repaint", true},
        SelectionCase{kDefault, "GUI", "GUI.Layout", false},
        SelectionCase{kDefault, "Gui", "GUI.ProcessEvents", true},
        SelectionCase{kDefault, "PlayerLoop", "PostLateUpdate.UpdateAllRenderers", true},
        SelectionCase{kDefault, "PlayerLoop", "PlayerLoop", false},
        SelectionCase{kDefault, "FileIO", "File.Read", false},
        SelectionCase{kDefault, "Scripts", "Anything.At.All", true},
        SelectionCase{kDefault, "render", "Camera.ClearScreen", true},  // keys match exactly
        SelectionCase{kDefault, nullptr, "Camera.ClearScreen", true},
        SelectionCase{kDefault, "Physics", "Physics.Simulate", true},
        SelectionCase{kDefault, "Physics", "PhysX.Step", false},
        // Detail pair.
        SelectionCase{kDetail, "Render", "Camera.Render", true},
        SelectionCase{kDetail, "Render", "Gfx.WaitForPresent", true},
        SelectionCase{kDetail, "Render", "MeshRenderer.Draw", false},
        SelectionCase{kDetail, "Scripts", "Update", false},
        SelectionCase{kDetail, "Gui", "GUI.Repaint", false},  // no exception entry for "Gui"
        SelectionCase{kDetail, "Custom", "Whatever", true},
        SelectionCase{kDetail, "VSync", "WaitForTargetFPS", true},
        // No pair.
        SelectionCase{kNone, "FileIO", "File.Read", true},
        SelectionCase{kNone, "Render", "Camera.ClearScreen", true}));

TEST(CategoryExclusion, WholeCategoriesWithoutExceptions) {
  const struct {
    CategoryTablePair pair;
    const char* category;
    bool excluded;
  } cases[] = {
      {kDefault, "FileIO", true},      {kDefault, "Internal", true},  {kDefault, "GUI", false},
      {kDefault, "PlayerLoop", false}, {kDefault, "Render", false},   {kDefault, "Scripts", false},
      {kDefault, "fileio", false},     {kDetail, "Scripts", true},    {kDetail, "Gui", true},
      {kDetail, "Render", false},      {kNone, "FileIO", false},      {kDefault, nullptr, false},
  };
  for (const auto& c : cases) {
    UseCategoryTables(c.pair);
    EXPECT_EQ(IsCategoryFullyExcluded(c.category), c.excluded) << (c.category ? c.category : "(null)");
  }
}

}  // namespace
}  // namespace zym
