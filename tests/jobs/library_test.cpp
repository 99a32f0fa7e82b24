// The built library as the engine uses it: loaded by path, initialized through
// "burst.initialize" and its jobs called through the hash-named exports.
#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "testing/jobs/job_runtime_double.h"
#include "testing/jobs/scalar_reference.h"
#include "tests/jobs/trail_scene.h"

namespace jobkernels::testing {
namespace {

using InitializeFn = void (*)(ResolverFn);

const void* ResolveNothing(const char*) { return nullptr; }

// Loads and unloads the library as the engine's loader does on each system.
#if defined(_WIN32)
// Beside the test program, where the build puts every binary.
std::string LibraryPath() {
  char buf[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  std::string path(buf, n);
  return path.substr(0, path.find_last_of("\\/") + 1) + JOBKERNELS_LIBRARY_FILE;
}
void* OpenLibrary(std::string* error) {
  void* handle = reinterpret_cast<void*>(LoadLibraryA(LibraryPath().c_str()));
  if (handle == nullptr) *error = LibraryPath() + ": error " + std::to_string(GetLastError());
  return handle;
}
void* FindExport(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* OpenLibrary(std::string* error) {
  void* handle = dlopen(JOBKERNELS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) *error = dlerror();
  return handle;
}
void* FindExport(void* handle, const char* name) { return dlsym(handle, name); }
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    handle_ = OpenLibrary(&error);
    ASSERT_NE(handle_, nullptr) << error;
    initialize_ = reinterpret_cast<InitializeFn>(FindExport(handle_, "burst.initialize"));
    transformJob_ = reinterpret_cast<JobEntryFn>(FindExport(handle_, "a59b59f6b92cfaf84825678e962f7a5c"));
    trailJob_ = reinterpret_cast<JobEntryFn>(FindExport(handle_, "c73b513df08201d58bf1fc51d6f155f0"));
    ASSERT_NE(initialize_, nullptr);
    ASSERT_NE(transformJob_, nullptr);
    ASSERT_NE(trailJob_, nullptr);
    ResetResolver();
  }
  void TearDown() override {
    if (handle_) CloseLibrary(handle_);
  }

  // Runs both jobs and reports whether each wrote anything.
  void ExpectJobsDoNothing() {
    TransformScene transforms(20, 1);
    transforms.Run(transformJob_, 2, 2);
    EXPECT_EQ(Bits(transforms.positions[0].x), Bits(Sentinel()));

    TrailScene trails = TrailScene::Random(6, 4, 4, 2);
    const TrailScene before = trails;
    RunTrailJob(trailJob_, trails);
    EXPECT_TRUE(SameBits(trails.history, before.history, "history"));
    EXPECT_TRUE(SameBits(trails.vertices, before.vertices, "vertices"));
  }

  void* handle_ = nullptr;
  InitializeFn initialize_ = nullptr;
  JobEntryFn transformJob_ = nullptr;
  JobEntryFn trailJob_ = nullptr;
};

TEST_F(LibraryTest, JobsMatchTheReferenceOnWorkerThreads) {
  initialize_(ResolveEngineFunction);
  EXPECT_GE(ResolveCalls(), 4);

  TrailScene scene = TrailScene::Random(500, 16, 32, 77);
  TrailScene reference = scene;
  RunTrailJob(trailJob_, scene, 16, 7, 6);
  RunTrailJob(ReferenceTrailRibbonJob, reference, 1, 1, 1);
  ExpectSameTrails(scene, reference);

  TransformScene transforms(5000, 78);
  transforms.Run(transformJob_, 12, 6);
  EXPECT_TRUE(SameBits(transforms.positions, transforms.expected, "positions"));
}

TEST_F(LibraryTest, JobsDoNothingBeforeInitialization) { ExpectJobsDoNothing(); }

TEST_F(LibraryTest, JobsDoNothingWhenNoEngineFunctionResolves) {
  initialize_(ResolveNothing);
  ExpectJobsDoNothing();
  initialize_(nullptr);
  ExpectJobsDoNothing();
}

}  // namespace
}  // namespace jobkernels::testing
