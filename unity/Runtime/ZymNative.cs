// Generated from include/zym.h by scripts/gen-zym-native.cmake. Do not edit:
// change the header and run the script, or the build fails.
//
// One DllImport per export of the agent (72), exact to the C ABI:
// booleans are one byte, text is a pointer to zero-terminated UTF-8 (the
// string overloads encode it without garbage), pointers are IntPtr.
// The summary of each is the header's thread rule and failure value.
using System;
using System.Runtime.InteropServices;

public static partial class Zym
{
    public static unsafe partial class Native
    {
        /// <summary>The agent's plug-in name: zym.dll, libzym.so.</summary>
        public const string Library = "zym";

        /// <summary>How many exports the header declares.</summary>
        public const int ExportCount = 72;

        /// <summary>main; null interfaces: records the thread only</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void UnityPluginLoad(IntPtr interfaces);

        /// <summary>main; unregisters what load registered</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void UnityPluginUnload();

        /// <summary>main; false: no runtime bound for the mode</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool StartProfilerOn(byte* runtimeModulePath, [MarshalAs(UnmanagedType.U1)] bool deepProfile, byte captureFlag, [MarshalAs(UnmanagedType.U1)] bool isIl2cpp, IntPtr ignored, [MarshalAs(UnmanagedType.U1)] bool startLua);

        public static bool StartProfilerOn(string runtimeModulePath, bool deepProfile, byte captureFlag, bool isIl2cpp, IntPtr ignored, bool startLua)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(runtimeModulePath, s0);
            fixed (byte* h0 = a0)
                return StartProfilerOn(Utf8.Pick(runtimeModulePath, s0, h0), deepProfile, captureFlag, isIl2cpp, ignored, startLua);
        }

        /// <summary>main; closes every channel</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void StopProfiling();

        /// <summary>main; null or empty: id maps stay plain</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void MarkStartTime(byte* key);

        public static void MarkStartTime(string key)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(key, s0);
            fixed (byte* h0 = a0)
                MarkStartTime(Utf8.Pick(key, s0, h0));
        }

        /// <summary>any</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void MultiThread([MarshalAs(UnmanagedType.U1)] bool enabled);

        /// <summary>any</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void EnablePR();

        /// <summary>any; taken off the next frame time</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void AddOverhead(int milliseconds);

        /// <summary>any; always true</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool SupportRealtimeStat();

        /// <summary>any; always -1</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int GetStat();

        /// <summary>any; the agent's version number</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int NativeVersion();

        /// <summary>any; always false</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool EnableGL();

        /// <summary>any; always false</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool EnableGPUProf();

        /// <summary>any; accepted, unused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void AddGFXMemoryCallback(IntPtr callback);

        /// <summary>any; accepted, unused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void AddOnCompletedCallback(IntPtr callback);

        /// <summary>any; accepted, unused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void AddOutputCallback(IntPtr callback);

        /// <summary>any; accepted, unused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void AutoProfileCPU([MarshalAs(UnmanagedType.U1)] bool enabled);

        /// <summary>any; accepted, unused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void LogGPUTimeFile(byte* path);

        public static void LogGPUTimeFile(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                LogGPUTimeFile(Utf8.Pick(path, s0, h0));
        }

        /// <summary>any; accepted, unused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void LogGPUTimeResFile(byte* path);

        public static void LogGPUTimeResFile(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                LogGPUTimeResFile(Utf8.Pick(path, s0, h0));
        }

        /// <summary>any; accepted, unused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void PrepareProfiler();

        /// <summary>any; accepted, unused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void SetSampleMask(int mask);

        /// <summary>main, session</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void LogFpsFile(byte* path);

        public static void LogFpsFile(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                LogFpsFile(Utf8.Pick(path, s0, h0));
        }

        /// <summary>main, session</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void LogGraphicsFile(byte* path);

        public static void LogGraphicsFile(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                LogGraphicsFile(Utf8.Pick(path, s0, h0));
        }

        /// <summary>main, session</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void LogMemoryFile(byte* path);

        public static void LogMemoryFile(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                LogMemoryFile(Utf8.Pick(path, s0, h0));
        }

        /// <summary>main, session</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void LogTimeFile(byte* path);

        public static void LogTimeFile(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                LogTimeFile(Utf8.Pick(path, s0, h0));
        }

        /// <summary>main, session</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void LogGcFile(byte* path);

        public static void LogGcFile(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                LogGcFile(Utf8.Pick(path, s0, h0));
        }

        /// <summary>main, session</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void LogGcFile2(byte* path, byte* otherThreadsPath);

        public static void LogGcFile2(string path, string otherThreadsPath)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            byte* s1 = stackalloc byte[Utf8.StackBytes];
            byte[] a1 = Utf8.Encode(otherThreadsPath, s1);
            fixed (byte* h0 = a0, h1 = a1)
                LogGcFile2(Utf8.Pick(path, s0, h0), Utf8.Pick(otherThreadsPath, s1, h1));
        }

        /// <summary>main, session; the value channel</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void LogLogFile(byte* path);

        public static void LogLogFile(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                LogLogFile(Utf8.Pick(path, s0, h0));
        }

        /// <summary>main, session</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void LogCpuFile(byte* path);

        public static void LogCpuFile(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                LogCpuFile(Utf8.Pick(path, s0, h0));
        }

        /// <summary>main, session; an index not above the last is not finalised again</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void SetFrameAtEnd(int frameIndex);

        /// <summary>main, session</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void FrameIdMapFile(byte* path);

        public static void FrameIdMapFile(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                FrameIdMapFile(Utf8.Pick(path, s0, h0));
        }

        /// <summary>main, sample or call-tree mode; null name refused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void ZYMEnginePushSample(byte* name);

        public static void ZYMEnginePushSample(string name)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(name, s0);
            fixed (byte* h0 = a0)
                ZYMEnginePushSample(Utf8.Pick(name, s0, h0));
        }

        /// <summary>main, sample or call-tree mode; id outside 0..131071 refused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void ZYMEnginePushSampleId(int id);

        /// <summary>main, sample or call-tree mode; without a push: nothing</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void ZYMEnginePopSample();

        /// <summary>the same as ZYMEnginePopSample</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void ZYMEnginePopSampleId();

        /// <summary>any; takes the next index even when refused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void RegisterSample(byte* name, byte* parentName);

        public static void RegisterSample(string name, string parentName)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(name, s0);
            byte* s1 = stackalloc byte[Utf8.StackBytes];
            byte[] a1 = Utf8.Encode(parentName, s1);
            fixed (byte* h0 = a0, h1 = a1)
                RegisterSample(Utf8.Pick(name, s0, h0), Utf8.Pick(parentName, s1, h1));
        }

        /// <summary>main, session; unknown index refused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void LogSample(int index, long durationNs, uint count);

        /// <summary>main, session</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void IdMapFile(byte* nodeMapPath, byte* sampleListPath);

        public static void IdMapFile(string nodeMapPath, string sampleListPath)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(nodeMapPath, s0);
            byte* s1 = stackalloc byte[Utf8.StackBytes];
            byte[] a1 = Utf8.Encode(sampleListPath, s1);
            fixed (byte* h0 = a0, h1 = a1)
                IdMapFile(Utf8.Pick(nodeMapPath, s0, h0), Utf8.Pick(sampleListPath, s1, h1));
        }

        /// <summary>main, session; once per session</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void LogIdMapFile(byte* path);

        public static void LogIdMapFile(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                LogIdMapFile(Utf8.Pick(path, s0, h0));
        }

        /// <summary>main, after LogIdMapFile; null name refused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void ZYMEngineLogMarker(byte* name);

        public static void ZYMEngineLogMarker(string name)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(name, s0);
            fixed (byte* h0 = a0)
                ZYMEngineLogMarker(Utf8.Pick(name, s0, h0));
        }

        /// <summary>main, after LogIdMapFile</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void ZYMEngineLogInt(byte* name, int value);

        public static void ZYMEngineLogInt(string name, int value)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(name, s0);
            fixed (byte* h0 = a0)
                ZYMEngineLogInt(Utf8.Pick(name, s0, h0), value);
        }

        /// <summary>main, after LogIdMapFile</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void ZYMEngineLogFloat(byte* name, float value);

        public static void ZYMEngineLogFloat(string name, float value)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(name, s0);
            fixed (byte* h0 = a0)
                ZYMEngineLogFloat(Utf8.Pick(name, s0, h0), value);
        }

        /// <summary>main, after LogIdMapFile; low byte is the bool</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void ZYMEngineLogBool(byte* name, uint value);

        public static void ZYMEngineLogBool(string name, uint value)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(name, s0);
            fixed (byte* h0 = a0)
                ZYMEngineLogBool(Utf8.Pick(name, s0, h0), value);
        }

        /// <summary>main, after LogIdMapFile</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void ZYMEngineLogVector(byte* name, float x, float y, float z);

        public static void ZYMEngineLogVector(string name, float x, float y, float z)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(name, s0);
            fixed (byte* h0 = a0)
                ZYMEngineLogVector(Utf8.Pick(name, s0, h0), x, y, z);
        }

        /// <summary>any; null text or other list refused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void AddFilter(byte* text, uint list);

        public static void AddFilter(string text, uint list)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(text, s0);
            fixed (byte* h0 = a0)
                AddFilter(Utf8.Pick(text, s0, h0), list);
        }

        /// <summary>main, with managed capture</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void DumpCallTree(byte* path);

        public static void DumpCallTree(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                DumpCallTree(Utf8.Pick(path, s0, h0));
        }

        /// <summary>main, with managed capture</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void DumpCallTree2(byte* path, byte* otherThreadsPath);

        public static void DumpCallTree2(string path, string otherThreadsPath)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            byte* s1 = stackalloc byte[Utf8.StackBytes];
            byte[] a1 = Utf8.Encode(otherThreadsPath, s1);
            fixed (byte* h0 = a0, h1 = a1)
                DumpCallTree2(Utf8.Pick(path, s0, h0), Utf8.Pick(otherThreadsPath, s1, h1));
        }

        /// <summary>main, session</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void DumpTotalCpuGcTree(byte* path);

        public static void DumpTotalCpuGcTree(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                DumpTotalCpuGcTree(Utf8.Pick(path, s0, h0));
        }

        /// <summary>main, with managed capture; collects first (on Mono call it from managed code)</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void DumpObjectMap(byte* path);

        public static void DumpObjectMap(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                DumpObjectMap(Utf8.Pick(path, s0, h0));
        }

        /// <summary>any</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void HardwareInit(byte* idMapPath, byte* dataPath, uint flushInterval);

        public static void HardwareInit(string idMapPath, string dataPath, uint flushInterval)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(idMapPath, s0);
            byte* s1 = stackalloc byte[Utf8.StackBytes];
            byte[] a1 = Utf8.Encode(dataPath, s1);
            fixed (byte* h0 = a0, h1 = a1)
                HardwareInit(Utf8.Pick(idMapPath, s0, h0), Utf8.Pick(dataPath, s1, h1), flushInterval);
        }

        /// <summary>any; before HardwareInit: nothing</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void HardwareCheckAndWrite(uint frame, int mask);

        /// <summary>any</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void HardwareStop();

        /// <summary>main; binds Mono once and hooks the wrapper's injection</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void hook_entry(byte* runtimePath);

        public static void hook_entry(string runtimePath)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(runtimePath, s0);
            fixed (byte* h0 = a0)
                hook_entry(Utf8.Pick(runtimePath, s0, h0));
        }

        /// <summary>main; false: nothing bound</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool PreLoad(byte* runtimePath, [MarshalAs(UnmanagedType.U1)] bool il2cpp);

        public static bool PreLoad(string runtimePath, bool il2cpp)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(runtimePath, s0);
            fixed (byte* h0 = a0)
                return PreLoad(Utf8.Pick(runtimePath, s0, h0), il2cpp);
        }

        /// <summary>any; true: the runtime reports method enter/leave</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool MonoEnterLeave();

        /// <summary>main, with a runtime bound</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void WinProfileCPU(uint subMode);

        /// <summary>any; null or empty: "ZYMWrapper_Windows.dll" in the current folder</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void SetWrapperAssembly(byte* path);

        public static void SetWrapperAssembly(string path)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(path, s0);
            fixed (byte* h0 = a0)
                SetWrapperAssembly(Utf8.Pick(path, s0, h0));
        }

        /// <summary>main, before StartProfilerOn; a null path skips its file; a node map path also closes the custom-sample id list, which restarts with the node map</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void LuaSettingsFromCSharp(byte* luaLibraryPath, IntPtr mainState, int luaMode, byte* typeIdMapPath, byte* nameIdMapPath, byte* nodeMapPath, byte* outputBasePath, byte detailedSnapshot, byte autoSnapshot, int autoSnapshotInterval);

        public static void LuaSettingsFromCSharp(string luaLibraryPath, IntPtr mainState, int luaMode, string typeIdMapPath, string nameIdMapPath, string nodeMapPath, string outputBasePath, byte detailedSnapshot, byte autoSnapshot, int autoSnapshotInterval)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(luaLibraryPath, s0);
            byte* s3 = stackalloc byte[Utf8.StackBytes];
            byte[] a3 = Utf8.Encode(typeIdMapPath, s3);
            byte* s4 = stackalloc byte[Utf8.StackBytes];
            byte[] a4 = Utf8.Encode(nameIdMapPath, s4);
            byte* s5 = stackalloc byte[Utf8.StackBytes];
            byte[] a5 = Utf8.Encode(nodeMapPath, s5);
            byte* s6 = stackalloc byte[Utf8.StackBytes];
            byte[] a6 = Utf8.Encode(outputBasePath, s6);
            fixed (byte* h0 = a0, h3 = a3, h4 = a4, h5 = a5, h6 = a6)
                LuaSettingsFromCSharp(Utf8.Pick(luaLibraryPath, s0, h0), mainState, luaMode, Utf8.Pick(typeIdMapPath, s3, h3), Utf8.Pick(nameIdMapPath, s4, h4), Utf8.Pick(nodeMapPath, s5, h5), Utf8.Pick(outputBasePath, s6, h6), detailedSnapshot, autoSnapshot, autoSnapshotInterval);
        }

        /// <summary>main; null refused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void ChangeLuaMainState(IntPtr luaState);

        /// <summary>main; counts a marker at the running Lua function</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void AddLuaMarker();

        /// <summary>main; nothing unless the Lua type and name id maps are open and the Lua library is bound</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void LuaDumpObj();

        /// <summary>any; replaces the earlier one, null removes it</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void AddJudgeDestroyedCallback(IntPtr callback);

        /// <summary>render thread (the engine)</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void UnitySetGraphicsDevice(IntPtr device, int deviceType, int eventType);

        /// <summary>render thread (the engine)</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void UnityRenderEvent(int eventId);

        /// <summary>any; h 0, fw 0 or above h, or a directory of 200 bytes or more refused</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void Setups(uint w, uint h, uint fc, uint fr, uint fw, byte* directory);

        public static void Setups(uint w, uint h, uint fc, uint fr, uint fw, string directory)
        {
            byte* s5 = stackalloc byte[Utf8.StackBytes];
            byte[] a5 = Utf8.Encode(directory, s5);
            fixed (byte* h5 = a5)
                Setups(w, h, fc, fr, fw, Utf8.Pick(directory, s5, h5));
        }

        /// <summary>any</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void SetEventId(int initId, int beginId, int endId, int spareId, int fifthId);

        /// <summary>any; true for "ScreenshotSuccess" and "EventId"</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool SupportFeature(byte* feature);

        public static bool SupportFeature(string feature)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(feature, s0);
            fixed (byte* h0 = a0)
                return SupportFeature(Utf8.Pick(feature, s0, h0));
        }

        /// <summary>render thread; nothing without a Direct3D device and accepted settings</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void NativeInit();

        /// <summary>render thread; nothing before init</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void BeginDraw();

        /// <summary>render thread; nothing before init</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void EndDraw();

        /// <summary>any; false: not taken (not initialised, no device, one under way, a null name or one of 200 bytes or more)</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool ScreenshotSuccess(byte* name);

        public static bool ScreenshotSuccess(string name)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(name, s0);
            fixed (byte* h0 = a0)
                return ScreenshotSuccess(Utf8.Pick(name, s0, h0));
        }

        /// <summary>any; as ScreenshotSuccess, without the answer</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void Screenshot(byte* name);

        public static void Screenshot(string name)
        {
            byte* s0 = stackalloc byte[Utf8.StackBytes];
            byte[] a0 = Utf8.Encode(name, s0);
            fixed (byte* h0 = a0)
                Screenshot(Utf8.Pick(name, s0, h0));
        }
    }
}
