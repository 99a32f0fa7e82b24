// The built library as the engine uses it: loaded by path, initialized through
// "burst.initialize" and its jobs called through the hash-named exports.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "testing/jobs/job_runtime_double.h"
#include "testing/jobs/scalar_reference.h"
#include "tests/jobs/trail_scene.h"

namespace jobkernels::testing {
namespace {

using InitializeFn = void (*)(ResolverFn);

const void* ResolveNothing(const char*) { return nullptr; }

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(JOBKERNELS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    initialize_ = reinterpret_cast<InitializeFn>(dlsym(handle_, "burst.initialize"));
    transformJob_ = reinterpret_cast<JobEntryFn>(dlsym(handle_, "a59b59f6b92cfaf84825678e962f7a5c"));
    trailJob_ = reinterpret_cast<JobEntryFn>(dlsym(handle_, "c73b513df08201d58bf1fc51d6f155f0"));
    ASSERT_NE(initialize_, nullptr);
    ASSERT_NE(transformJob_, nullptr);
    ASSERT_NE(trailJob_, nullptr);
    ResetResolver();
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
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
