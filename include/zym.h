/*
 * zym: the agent's C API.
 *
 * Every function the agent exports, in C99 and C++. The engine calls the
 * Unity* entry points; the profiling kit's managed side calls the rest,
 * normally through P/Invoke. Booleans are one byte (zero is false).
 *
 * Rules that hold for every function:
 * - Nothing throws and nothing fails loudly: bad input (a null or empty
 *   path, an id out of range, no session, a closed channel) is refused by
 *   doing nothing, or by returning the failure value given below.
 * - "main" means the game's main thread (the thread that called
 *   UnityPluginLoad or StartProfilerOn); such a call from another thread
 *   is refused and counted, and StopProfiling reports the counts on
 *   standard error. "any" means any thread.
 * - "session" means the call does nothing before StartProfilerOn.
 *
 * Each line below: the prototype, then its thread rule and failure value.
 */
#ifndef ZYM_H
#define ZYM_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define ZYM_EXTERN_C extern "C"
#else
#define ZYM_EXTERN_C extern
#endif

/* Building the agent itself exports these names; everyone else just
 * declares them (the agent is loaded by path, never linked). */
#if defined(ZYM_BUILD)
#if defined(_WIN32)
#define ZYM_API ZYM_EXTERN_C __declspec(dllexport)
#else
#define ZYM_API ZYM_EXTERN_C __attribute__((visibility("default")))
#endif
#else
#define ZYM_API ZYM_EXTERN_C
#endif

/* The engine's plug-in interface table, declared in full by the engine. */
typedef struct IUnityInterfaces IUnityInterfaces;

/* Session modes of StartProfilerOn (deepProfile, captureFlag). */
#define ZYM_MODE_IDLE 0       /* false, 0 */
#define ZYM_MODE_SAMPLE 1     /* false, non-zero */
#define ZYM_MODE_ALLOCATION 2 /* true, 0 */
#define ZYM_MODE_CALL_TREE 65535 /* true, non-zero */

/* Plug-in entry (the engine). */
ZYM_API void UnityPluginLoad(IUnityInterfaces* interfaces);   /* main; null interfaces: records the thread only */
ZYM_API void UnityPluginUnload(void);                         /* main; unregisters what load registered */

/* Session control. */
ZYM_API bool StartProfilerOn(const char* runtimeModulePath, bool deepProfile, uint8_t captureFlag, bool isIl2cpp,
                             void* ignored, bool startLua);   /* main; false: no runtime bound for the mode */
ZYM_API void StopProfiling(void);                             /* main; closes every channel */
ZYM_API void MarkStartTime(const char* key);                  /* main; null or empty: id maps stay plain */
ZYM_API void MultiThread(bool enabled);                       /* any */
ZYM_API void EnablePR(void);                                  /* any */
ZYM_API void AddOverhead(int milliseconds);                   /* any; taken off the next frame time */
ZYM_API bool SupportRealtimeStat(void);                       /* any; always true */
ZYM_API int GetStat(void);                                    /* any; always -1 */
ZYM_API int NativeVersion(void);                              /* any; the agent's version number */
ZYM_API bool EnableGL(void);                                  /* any; always false */
ZYM_API bool EnableGPUProf(void);                             /* any; always false */
ZYM_API void AddGFXMemoryCallback(void* callback);            /* any; accepted, unused */
ZYM_API void AddOnCompletedCallback(void* callback);          /* any; accepted, unused */
ZYM_API void AddOutputCallback(void* callback);               /* any; accepted, unused */
ZYM_API void AutoProfileCPU(bool enabled);                    /* any; accepted, unused */
ZYM_API void LogGPUTimeFile(const char* path);                /* any; accepted, unused */
ZYM_API void LogGPUTimeResFile(const char* path);             /* any; accepted, unused */
ZYM_API void PrepareProfiler(void);                           /* any; accepted, unused */
ZYM_API void SetSampleMask(int mask);                         /* any; accepted, unused */

/* Output channels: a path opens (truncating) a channel, null or empty
 * closes it; a path another channel already has open is refused. */
ZYM_API void LogFpsFile(const char* path);                    /* main, session */
ZYM_API void LogGraphicsFile(const char* path);               /* main, session */
ZYM_API void LogMemoryFile(const char* path);                 /* main, session */
ZYM_API void LogTimeFile(const char* path);                   /* main, session */
ZYM_API void LogGcFile(const char* path);                     /* main, session */
ZYM_API void LogGcFile2(const char* path, const char* otherThreadsPath); /* main, session */
ZYM_API void LogLogFile(const char* path);                    /* main, session; the value channel */
ZYM_API void LogCpuFile(const char* path);                    /* main, session */

/* Frame end and the engine statistics id map. */
ZYM_API void SetFrameAtEnd(int frameIndex);                   /* main, session; an index not above the last is not finalised again */
ZYM_API void FrameIdMapFile(const char* path);                /* main, session */

/* Custom samples and the node id map. */
ZYM_API void ZYMEnginePushSample(const char* name);           /* main, sample or call-tree mode; null name refused */
ZYM_API void ZYMEnginePushSampleId(int32_t id);               /* main, sample or call-tree mode; id outside 0..131071 refused */
ZYM_API void ZYMEnginePopSample(void);                        /* main, sample or call-tree mode; without a push: nothing */
ZYM_API void ZYMEnginePopSampleId(void);                      /* the same as ZYMEnginePopSample */
ZYM_API void RegisterSample(const char* name, const char* parentName); /* any; takes the next index even when refused */
ZYM_API void LogSample(int32_t index, int64_t durationNs, uint32_t count); /* main, session; unknown index refused */
ZYM_API void IdMapFile(const char* nodeMapPath, const char* sampleListPath); /* main, session */

/* Custom values, written with each frame end. */
ZYM_API void LogIdMapFile(const char* path);                  /* main, session; once per session */
ZYM_API void ZYMEngineLogMarker(const char* name);            /* main, after LogIdMapFile; null name refused */
ZYM_API void ZYMEngineLogInt(const char* name, int32_t value); /* main, after LogIdMapFile */
ZYM_API void ZYMEngineLogFloat(const char* name, float value); /* main, after LogIdMapFile */
ZYM_API void ZYMEngineLogBool(const char* name, uint32_t value); /* main, after LogIdMapFile; low byte is the bool */
ZYM_API void ZYMEngineLogVector(const char* name, float x, float y, float z); /* main, after LogIdMapFile */

/* Method filter for allocation capture: list 1..5. */
ZYM_API void AddFilter(const char* text, uint32_t list);      /* any; null text or other list refused */

/* Call-tree dumps. */
ZYM_API void DumpCallTree(const char* path);                  /* main, with managed capture */
ZYM_API void DumpCallTree2(const char* path, const char* otherThreadsPath); /* main, with managed capture */
ZYM_API void DumpTotalCpuGcTree(const char* path);            /* main, session */
ZYM_API void DumpObjectMap(const char* path);                 /* main, with managed capture; collects first (on Mono call it from managed code) */

/* Device statistics, independent of the session. */
ZYM_API void HardwareInit(const char* idMapPath, const char* dataPath, uint32_t flushInterval); /* any */
ZYM_API void HardwareCheckAndWrite(uint32_t frame, int32_t mask); /* any; before HardwareInit: nothing */
ZYM_API void HardwareStop(void);                              /* any */

/* The scripting runtime (Mono or IL2CPP), bound by the module path given. */
ZYM_API void hook_entry(const char* runtimePath);             /* main; binds Mono once and hooks the wrapper's injection */
ZYM_API bool PreLoad(const char* runtimePath, bool il2cpp);   /* main; false: nothing bound */
ZYM_API bool MonoEnterLeave(void);                            /* any; true: the runtime reports method enter/leave */
ZYM_API void WinProfileCPU(uint32_t subMode);                 /* main, with a runtime bound */
ZYM_API void SetWrapperAssembly(const char* path);            /* any; null or empty: "ZYMWrapper_Windows.dll" in the current folder */

/* Lua profiling: the settings come before StartProfilerOn asks for Lua. */
ZYM_API void LuaSettingsFromCSharp(const char* luaLibraryPath, void* mainState, int32_t luaMode,
                                   const char* typeIdMapPath, const char* nameIdMapPath, const char* nodeMapPath,
                                   const char* outputBasePath, uint8_t detailedSnapshot, uint8_t autoSnapshot,
                                   int32_t autoSnapshotInterval); /* main, before StartProfilerOn; a null path skips its file; a node map path also closes the custom-sample id list, which restarts with the node map */
ZYM_API void ChangeLuaMainState(void* luaState);              /* main; null refused */
ZYM_API void AddLuaMarker(void);                              /* main; counts a marker at the running Lua function */
/* The kit's judge: non-zero when the engine object behind the 32-bit id at
 * the start of a userdata's block has been destroyed. Called on the main
 * thread, inside a protected call on the main Lua state. */
typedef uint8_t (*ZymJudgeDestroyedCallback)(void* luaState, int32_t objectId);
ZYM_API void LuaDumpObj(void);                                /* main; nothing unless the Lua type and name id maps are open and the Lua library is bound */
ZYM_API void AddJudgeDestroyedCallback(ZymJudgeDestroyedCallback callback); /* any; replaces the earlier one, null removes it */

/* Screenshots, on Direct3D 9 and 11. */
ZYM_API void UnitySetGraphicsDevice(void* device, int32_t deviceType, int32_t eventType); /* render thread (the engine) */
ZYM_API void UnityRenderEvent(int32_t eventId);               /* render thread (the engine) */
ZYM_API void Setups(uint32_t w, uint32_t h, uint32_t fc, uint32_t fr, uint32_t fw, const char* directory); /* any; h 0, fw 0 or above h, or a directory of 200 bytes or more refused */
ZYM_API void SetEventId(int32_t initId, int32_t beginId, int32_t endId, int32_t spareId, int32_t fifthId); /* any */
ZYM_API bool SupportFeature(const char* feature);             /* any; true for "ScreenshotSuccess" and "EventId" */
ZYM_API void NativeInit(void);                                /* render thread; nothing without a Direct3D device and accepted settings */
ZYM_API void BeginDraw(void);                                 /* render thread; nothing before init */
ZYM_API void EndDraw(void);                                   /* render thread; nothing before init */
ZYM_API bool ScreenshotSuccess(const char* name);             /* any; false: not taken (not initialised, no device, one under way, a null name or one of 200 bytes or more) */
ZYM_API void Screenshot(const char* name);                    /* any; as ScreenshotSuccess, without the answer */

#endif /* ZYM_H */
