// The host keeps the behaviours it makes alive, as the engine keeps its
// scene's: the runtime's collector sees neither the host's heap nor a test
// fixture's members, so an object known only there would be freed by the
// next collection and its next script message would run on freed memory.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "tests/managed/managed_game.h"

namespace zym::testing {
namespace {

using WeakNewFn = uint32_t (*)(void*, int);
using TargetFn = void* (*)(uint32_t);

// Makes a Player kept only in `slot` (heap memory) and returns a weak handle
// to it; out of line, so that no copy of the address stays in this frame.
__attribute__((noinline)) uint32_t MakePlayerKeptOnlyIn(MonoHost& host, void* game, void** slot, WeakNewFn weakNew) {
  *slot = host.NewObject(game, "Game", "Player");
  return *slot != nullptr ? weakNew(*slot, 0) : 0;
}

// Overwrites the dead stack below the caller, where stale copies of the
// address would keep the object alive for a conservative collector.
__attribute__((noinline)) void ScrubStack() {
  volatile char junk[64 * 1024];
  std::memset(const_cast<char*>(junk), 0, sizeof junk);
}

TEST_F(ManagedGame, BehavioursKnownOnlyToTheHostsHeapSurviveFullCollectionsAndKeepPlaying) {
  StartRuntime(true);
  const auto weakNew = reinterpret_cast<WeakNewFn>(dlsym(RTLD_DEFAULT, "mono_gchandle_new_weakref"));
  const auto target = reinterpret_cast<TargetFn>(dlsym(RTLD_DEFAULT, "mono_gchandle_get_target"));
  ASSERT_NE(weakNew, nullptr);
  ASSERT_NE(target, nullptr);
  constexpr int kPlayers = 4;
  auto slots = std::make_unique<void*[]>(kPlayers);
  uint32_t weak[kPlayers];
  for (int i = 0; i < kPlayers; ++i) {
    weak[i] = MakePlayerKeptOnlyIn(host_, game_, &slots[i], weakNew);
    ASSERT_NE(weak[i], 0u);
  }
  ScrubStack();
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(Call("Garbage", "Churn"));
    ASSERT_TRUE(Call("Garbage", "Collect"));
  }
  for (int i = 0; i < kPlayers; ++i) {
    ASSERT_EQ(target(weak[i]), slots[i]) << "player " << i << " was collected";
    // Its list of trails, reached through the object, is whole too.
    for (int frame = 0; frame < 20; ++frame) {
      ASSERT_TRUE(host_.Invoke(Method("Player", "Update"), slots[i]));
      ASSERT_TRUE(host_.Invoke(Method("Player", "LateUpdate"), slots[i]));
    }
  }
}

}  // namespace
}  // namespace zym::testing
