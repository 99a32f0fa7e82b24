/*
 * Decides from category and marker names which markers are worth a callback. Two constant pairs of
 * tables exist, and an atomic value says which is in use, or that nothing is filtered. An
 * exclusion entry drops a whole category or just the names holding one of its fragments, and an
 * exception entry wins back names from what was dropped. Marker capture asks about a category when
 * it is announced and about a marker when it is created, so the pair should be chosen before the
 * announcements arrive.
 */
#include "agent/markers/category_tables.h"

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>


namespace zym {
namespace {

// Category name -> name fragments; an empty list stands for the whole
// category. Keys compare byte for byte, so "GUI" and "Gui" differ.
using CategoryTable = std::map<std::string, std::vector<std::string>>;

// An exception matters only for a category that also has an exclusion entry, since a category
// without one is selected before the exceptions are read.
struct TablePair {
  CategoryTable exclusion;
  CategoryTable exception;
};

// Drops selected noise and keeps the rest. In "Render", "RenderTexture.SetActive" holds the
// fragment "RenderTexture." and is dropped, while "Camera.Render" matches none and stays. "GUI" is
// dropped whole except for names that match its two exceptions.
const TablePair& DefaultPair() {
  static const TablePair pair{
      {
          {"NativeMem", {}},
          {"Memory", {}},
          {"GUI", {}},
          {"Gui", {}},
          {"Managed Jobs", {}},
          {"Burst Jobs", {}},
          {"FileIO", {}},
          {"PlayerLoop", {}},
          {"Internal", {}},
          {"Loading", {"Loading.IDRemapping"}},
          {"Particles", {"Module", "Job"}},
          {"Other", {"TransformChangedDispatch", "Transform.GetScene"}},
          {"Physics", {"PhysX", "Physics.Sync", "Physics2D.Sync", "Physics2D.Solve"}},
          {"Render",
           {"BatchRenderer.Flush", "DrawSystem", "Clear", "RendererBoundingVolumes", "ReflectionProbe",
            "GUITexture.Draw", "Gfx.DrawDynamic", "Gfx.SetRenderTarget", "MeshRenderer", "PrepareScene",
            "RenderTexture.", "SkinnedMesh", "RenderLoop.CleanupNodeQueue", "FinalizeUpdate", "DispatchUpdate",
            "DrawBuffersBatchMode", "PutGeometryJobFence"}},
      },
      {
          {"GUI", {"GUI.Repaint", "GUI.ProcessEvents"}},
          {"Gui", {"GUI.Repaint", "GUI.ProcessEvents"}},
          {"PlayerLoop", {"PostLateUpdate.UpdateAllRenderers"}},
      },
  };
  return pair;
}

// Works the other way round from the default pair: each listed category is excluded whole, and
// only names matching its exceptions come back. "Scripts" has no exceptions, so nothing in it is
// selected; "Physics" keeps "Physics.Simulate" but loses "Physics.SyncTransforms".
const TablePair& DetailPair() {
  static const TablePair pair = [] {
    TablePair p;
    for (const char* c : {"Render", "Scripts", "GUI", "Gui", "Physics", "Animation", "AI", "Ai", "Audio",
                          "Particles", "Loading", "Other", "GC", "VSync", "Overhead", "PlayerLoop", "Director",
                          "Managed Jobs", "Burst Jobs", "NativeMem", "Memory", "Internal", "FileIO", "UI Layout",
                          "UI Render"}) {
      p.exclusion[c] = {};
    }
    p.exception = {
        {"Render",
         {"Camera.Render", "Drawing", "Culling", "Camera.ImageEffects", "Render.TransparentGeometry",
          "Render.OpaqueGeometry", "RenderForwardAlpha.Render", "RenderForwardOpaque.Render",
          "Shadows.PrepareShadowmap", "Canvas.RenderSubBatch", "Shadows.RenderShadowMap", "Canvas.BuildBatch",
          "Canvas.RenderOverlays", "ParticleSystem.Draw", "ParticleSystem.SubmitVBO", "Gfx.WaitForPresent",
          "Gfx.WaitForPresentOnGfxThread", "Graphics.PresentAndSync"}},
        {"Animation",
         {"Animators.Update", "Animators.ProcessRootMotionJob", "Animators.FireAnimationEventsAndBehaviours",
          "Animators.ApplyOnAnimatorMove", "Animator.ApplyOnAnimatorMove", "Animators.ProcessAnimationsJob",
          "Animators.WriteJob", "Animators.DirtySceneObjects", "Animators.SortWriteJob",
          "AnimatorControllerPlayable.PrepareFrame", "Animation.Update", "MeshSkinning.Update",
          "Animator.Initialize", "Animation.RebuildInternalState"}},
        {"Particles", {"ParticleSystem.Update", "ParticleSystem.EndUpdateAll"}},
        {"Physics",
         {"Physics.Processing", "Physics.Simulate", "Physics.ProcessReports", "Physics.FetchResults",
          "Physics.Raycast", "Physics.UpdateCloth", "Physics2D.Simulate", "Physics2D.InterpolatePoses"}},
        {"UI Render",
         {"UGUI.Rendering.EmitWorldScreenspaceCameraGeometry", "UGUI.Rendering.RenderOverlays",
          "UGUI.Rendering.UpdateBatches"}},
        {"VSync", {"WaitForTargetFPS"}},
        {"Audio", {"AudioManager.Update"}},
        {"GUI", {"GUI.Repaint", "GUI.ProcessEvents"}},
        {"Other", {"Instantiate", "LogStringToConsole", "Destroy"}},
        {"Loading",
         {"UpdatePreloading", "Preload Single Step", "Application.Integrate Assets in Background",
          "GarbageCollectAssetsProfile", "Application.LoadLevelAsync Integrate", "Loading.ReadObject",
          "TextureStreamingManager.Update"}},
        {"PlayerLoop", {"PostLateUpdate.UpdateAllRenderers"}},
    };
    return p;
  }();
  return pair;
}


// Read on engine threads while plug-in load (main thread) may set it.
std::atomic<CategoryTablePair> gInUse{CategoryTablePair::kDefault};

// Null stands for no filtering, which both queries below must handle. Each query calls this once
// and keeps the pointer, so a switch made meanwhile cannot mix one pair's exclusions with the
// other's exceptions.
const TablePair* PairInUse() {
  switch (gInUse.load(std::memory_order_acquire)) {
    case CategoryTablePair::kDefault:
      return &DefaultPair();
    case CategoryTablePair::kDetail:
      return &DetailPair();
    default:
      return nullptr;
  }
}

// Matches anywhere in the name and with case, so the fragment "Destroy" also accepts "OnDestroy".
// A short fragment added to a table can therefore catch more markers than intended.
bool AnyFragmentIn(const std::vector<std::string>& fragments, const char* name) {
  for (const std::string& f : fragments) {
    if (std::strstr(name, f.c_str()) != nullptr) return true;
  }
  return false;
}

}  // namespace

// Affects later queries only: markers already attached and categories already noted as excluded
// are not judged again.
void UseCategoryTables(CategoryTablePair pair) { gInUse.store(pair, std::memory_order_release); }
CategoryTablePair CategoryTablesInUse() { return gInUse.load(std::memory_order_acquire); }

// Values other than 0 and 2 fall to the default pair, so -1, 1 and 3 all act alike.
void SelectCategoryTables(int32_t stackDetail) {
  UseCategoryTables(stackDetail == 0   ? CategoryTablePair::kNone
                    : stackDetail == 2 ? CategoryTablePair::kDetail
                                       : CategoryTablePair::kDefault);
}

// True lets marker capture reject every marker of the category without looking at names, so a
// category with exceptions must answer false. In the default pair "FileIO" gives true, but
// "PlayerLoop" gives false, or its one exception could never be reached.
bool IsCategoryFullyExcluded(const char* categoryName) {
  const TablePair* pair = PairInUse();
  if (pair == nullptr || categoryName == nullptr) return false;
  auto it = pair->exclusion.find(categoryName);
  return it != pair->exclusion.end() && it->second.empty() && pair->exception.count(categoryName) == 0;
}

bool IsMarkerSelected(const char* categoryName, const char* markerName) {
  const TablePair* pair = PairInUse();
  if (pair == nullptr || categoryName == nullptr) return true;
  auto it = pair->exclusion.find(categoryName);
  if (it == pair->exclusion.end()) return true;
  // A marker without a name can match no fragment.
  const char* name = markerName != nullptr ? markerName : "";
  // An empty list skips this test, leaving the exceptions to decide. With the default pair,
  // "Physics.Simulate" matches no "Physics" fragment and is selected here;
  // "Physics.SyncTransforms" matches "Physics.Sync", finds no exception and is refused.
  if (!it->second.empty() && !AnyFragmentIn(it->second, name)) return true;
  auto exception = pair->exception.find(categoryName);
  return exception != pair->exception.end() && AnyFragmentIn(exception->second, name);
}

}  // namespace zym
