// The one binder of the agent's exports for everything that loads the
// built library by path (the simulated game, the integration tests): each
// export's type comes from include/zym.h, so no signature is retyped.
#pragma once

#include <string>

#include "agent/engine_api/plugin_api.h"
#include "include/zym.h"
#include "testing/agent_loader.h"

namespace zym::testing {

// Every name of agent/exports.txt, in its order.
#define ZYM_API_NAMES(X) \
  X(UnityPluginLoad) \
  X(UnityPluginUnload) \
  X(StartProfilerOn) \
  X(StopProfiling) \
  X(MarkStartTime) \
  X(MultiThread) \
  X(EnablePR) \
  X(AddOverhead) \
  X(SupportRealtimeStat) \
  X(GetStat) \
  X(NativeVersion) \
  X(EnableGL) \
  X(EnableGPUProf) \
  X(AddGFXMemoryCallback) \
  X(AddOnCompletedCallback) \
  X(AddOutputCallback) \
  X(AutoProfileCPU) \
  X(LogGPUTimeFile) \
  X(LogGPUTimeResFile) \
  X(PrepareProfiler) \
  X(SetSampleMask) \
  X(LogFpsFile) \
  X(LogGraphicsFile) \
  X(LogMemoryFile) \
  X(LogTimeFile) \
  X(LogGcFile) \
  X(LogGcFile2) \
  X(LogLogFile) \
  X(LogCpuFile) \
  X(SetFrameAtEnd) \
  X(FrameIdMapFile) \
  X(LogIdMapFile) \
  X(ZYMEngineLogMarker) \
  X(ZYMEngineLogInt) \
  X(ZYMEngineLogFloat) \
  X(ZYMEngineLogBool) \
  X(ZYMEngineLogVector) \
  X(AddFilter) \
  X(HardwareInit) \
  X(HardwareCheckAndWrite) \
  X(HardwareStop) \
  X(ZYMEnginePushSample) \
  X(ZYMEnginePushSampleId) \
  X(ZYMEnginePopSample) \
  X(ZYMEnginePopSampleId) \
  X(RegisterSample) \
  X(LogSample) \
  X(IdMapFile) \
  X(DumpCallTree) \
  X(DumpCallTree2) \
  X(DumpTotalCpuGcTree) \
  X(DumpObjectMap) \
  X(UnitySetGraphicsDevice) \
  X(UnityRenderEvent) \
  X(Setups) \
  X(SetEventId) \
  X(SupportFeature) \
  X(NativeInit) \
  X(BeginDraw) \
  X(EndDraw) \
  X(ScreenshotSuccess) \
  X(Screenshot) \
  X(LuaSettingsFromCSharp) \
  X(ChangeLuaMainState) \
  X(AddLuaMarker) \
  X(LuaDumpObj) \
  X(AddJudgeDestroyedCallback) \
  X(hook_entry) \
  X(PreLoad) \
  X(MonoEnterLeave) \
  X(WinProfileCPU) \
  X(SetWrapperAssembly)


struct ZymApi {
#define ZYM_API_MEMBER(name) decltype(&::name) name = nullptr;
  ZYM_API_NAMES(ZYM_API_MEMBER)
#undef ZYM_API_MEMBER

  // Binds every export; false, with each missing name on stderr, when any
  // is missing.
  bool Bind(const LoadedLibrary& lib);

  static const char* const kNames[];
  static const int kCount;
};

// The agent built beside the running executable (ZYM_AGENT_FILE names it),
// or the library at path, loaded and bound.
class LoadedAgent {
 public:
  LoadedAgent();
  explicit LoadedAgent(const std::string& path);
  // The agent as a process's first load finds it, whatever an earlier load
  // in this process left behind: loaded from a copy of its own, which stays
  // loaded for the life of the process (on Linux its file is removed once
  // loaded).
  struct Fresh {};
  explicit LoadedAgent(Fresh);
  bool ok() const { return ok_; }
  const ZymApi* operator->() const { return &api_; }
  const ZymApi& api() const { return api_; }
  const LoadedLibrary& library() const { return lib_; }

 private:
  LoadedAgent(const std::string& path, bool fresh);
  LoadedLibrary lib_;
  ZymApi api_;
  bool ok_ = false;
};

// The agent's file name in the build's bin folder.
std::string DefaultAgentPath();

}  // namespace zym::testing
