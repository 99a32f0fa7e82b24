// The component that runs a capture: add it to a game object of the first
// scene, press play, and the capture folder fills frame by frame until the
// component is disabled or the player quits.
using System;
using System.Collections;
using System.IO;
using UnityEngine;

[DisallowMultipleComponent]
[DefaultExecutionOrder(-32000)]
[AddComponentMenu("zym/Zym Profiler")]
public class ZymProfiler : MonoBehaviour
{
    public enum CaptureMode
    {
        /// <summary>The engine's markers and the game's custom samples and
        /// values; no managed methods.</summary>
        Samples,
        /// <summary>As Samples, plus the game's managed methods on the main
        /// thread (Mono), to the depth chosen. An engine that offers the
        /// full profiler interface records its markers instead.</summary>
        ManagedMethods,
        /// <summary>Managed allocations along their call stacks, GC, the
        /// object census at the end.</summary>
        Allocations,
        /// <summary>The managed call tree, dumped at the end.</summary>
        CallTree,
    }

    /// <summary>How deep managed methods are recorded (the agent's CPU
    /// sub-mode).</summary>
    public enum MethodDepth
    {
        ThreeLevels = 0,
        All = 1,
        AllWithoutDepth = 2,
    }

    [Tooltip("Folder the capture goes to. Empty: a zym-capture-<date-time> folder under the player's persistent data path.")]
    public string outputFolder = "";

    [Tooltip("What the capture records.")]
    public CaptureMode mode = CaptureMode.Samples;

    [Tooltip("With managed methods: how deep they are recorded.")]
    public MethodDepth methodDepth = MethodDepth.ThreeLevels;

    [Tooltip("Non-empty: the id maps are scrambled with this key (give it to zym-report with --key).")]
    public string idMapKey = "";

    [Tooltip("Record the process's working set every frame.")]
    public bool hardwareStatistics = true;

    [Tooltip("Frames between flushes of the hardware statistics.")]
    public int hardwareFlushInterval = 120;

    [Tooltip("Full path of the Lua library the game loaded; empty: no Lua. Set the main state in code (luaMainState).")]
    public string luaLibraryPath = "";

    [Tooltip("Lua memory snapshots list every object (else they count objects by kind).")]
    public bool luaDetailedSnapshots = true;

    [Tooltip("A Lua memory snapshot every this many hundred frames; 0: only when asked for.")]
    public int luaSnapshotEveryHundredFrames = 0;

    [Tooltip("A screenshot every this many frames (Direct3D 9 and 11); 0: none.")]
    public int screenshotEveryFrames = 0;

    [Tooltip("Start the capture when the component is enabled.")]
    public bool startOnEnable = true;

    [Tooltip("A key that starts and stops the capture; None: no key.")]
    public KeyCode toggleKey = KeyCode.None;

    /// <summary>The game's main Lua state (lua_State*), set in code before
    /// the capture starts.</summary>
    [NonSerialized] public IntPtr luaMainState = IntPtr.Zero;

    /// <summary>The folder of the running (or last) capture.</summary>
    public string CaptureFolder { get; private set; }

    public bool Running { get { return running; } }

    bool running;
    bool withHardware;
    bool withScreenshots;
    IntPtr renderEvent;
    Coroutine frameEnds;

    // The agent's working-set statistic.
    const int WorkingSetMask = 2;
    // Render-thread event ids of the screenshot capture; high, so that they
    // meet no other plug-in's.
    const int EventInit = 0x5A590001, EventBegin = 0x5A590002, EventEnd = 0x5A590003;

    static readonly WaitForEndOfFrame EndOfFrame = new WaitForEndOfFrame();

    void Awake()
    {
        // Methods compiled before the agent asks for enter and leave events
        // are never instrumented: ask as early as the game runs.
        if (mode == CaptureMode.ManagedMethods && Zym.AgentLoaded)
        {
            string runtime = Runtime();
            if (runtime != null) Zym.Native.PreLoad(runtime, Zym.RuntimeModule.IsIl2cpp);
        }
    }

    void OnEnable()
    {
        frameEnds = StartCoroutine(FrameEnds(this));
        if (startOnEnable) StartCapture();
    }

    void Update()
    {
        if (toggleKey != KeyCode.None && Input.GetKeyDown(toggleKey))
        {
            if (running) StopCapture();
            else StartCapture();
        }
        if (running && withScreenshots) GL.IssuePluginEvent(renderEvent, EventBegin);
    }

    void OnDisable()
    {
        StopCapture();
        if (frameEnds != null) StopCoroutine(frameEnds);
        frameEnds = null;
    }

    void OnApplicationQuit()
    {
        StopCapture();
    }

    /// <summary>Starts a capture with the settings above; false (logged
    /// once, with what to do) when it cannot run.</summary>
    public bool StartCapture()
    {
        if (running) return true;
        if (!Zym.AgentLoaded) return false;
        string runtime = Runtime();
        if (runtime == null) return false;
        string folder = Folder();
        if (folder == null) return false;
        CaptureFolder = folder;

        bool il2cpp = Zym.RuntimeModule.IsIl2cpp;
        bool lua = !string.IsNullOrEmpty(luaLibraryPath);
        if (lua && luaMainState == IntPtr.Zero)
        {
            Zym.LogOnce(Zym.Problem.LuaState, "Lua profiling needs the game's main Lua state: set ZymProfiler.luaMainState in code before the capture starts. Lua is left out of this capture.");
            lua = false;
        }
        if (lua)
        {
            Zym.Native.LuaSettingsFromCSharp(luaLibraryPath, luaMainState, 2, File("lua_type_idmap.txt"),
                File("lua_name_idmap.txt"), File("node_idmap.txt"), File("lua"), (byte)(luaDetailedSnapshots ? 1 : 0),
                (byte)(luaSnapshotEveryHundredFrames > 0 ? 1 : 0), luaSnapshotEveryHundredFrames);
        }
        // The CPU sub-mode is read when the session installs its hooks.
        Zym.Native.WinProfileCPU(mode == CaptureMode.ManagedMethods ? (uint)methodDepth : 3u);
        bool deep = mode == CaptureMode.Allocations || mode == CaptureMode.CallTree;
        byte capture = (byte)(mode == CaptureMode.Allocations ? 0 : 1);
        if (!Zym.Native.StartProfilerOn(runtime, deep, capture, il2cpp, IntPtr.Zero, lua))
        {
            Zym.Native.StopProfiling();
            Zym.LogOnce(Zym.Problem.Start, "the capture did not start: the agent could not bind the scripting runtime at " +
                runtime + " for mode " + mode + ". Check that the player runs the backend this package was built for " +
                "(Mono, or IL2CPP with ENABLE_IL2CPP) and that Allocations and CallTree run on Mono.");
            return false;
        }
        if (!string.IsNullOrEmpty(idMapKey)) Zym.Native.MarkStartTime(idMapKey);
        if (!lua) Zym.Native.LogCpuFile(File("cpu.txt"));
        Zym.Native.LogFpsFile(File("fps.txt"));
        Zym.Native.LogGraphicsFile(File("graphics.txt"));
        Zym.Native.LogTimeFile(File("time.txt"));
        Zym.Native.LogMemoryFile(File("memory.txt"));
        if (mode == CaptureMode.Allocations) Zym.Native.LogGcFile(File("gc.txt"));
        Zym.Native.FrameIdMapFile(File("frame_idmap.txt"));
        Zym.Native.LogLogFile(File("values.txt"));
        Zym.Native.LogIdMapFile(File("values_idmap.txt"));
        Zym.Native.IdMapFile(File("node_idmap.txt"), File("sample_ids.txt"));
        withHardware = hardwareStatistics;
        if (withHardware)
        {
            Zym.Native.HardwareInit(File("hardware_idmap.txt"), File("hardware.txt"), (uint)Math.Max(1, hardwareFlushInterval));
        }
        withScreenshots = screenshotEveryFrames > 0 && StartScreenshots();
        running = true;
        return true;
    }

    /// <summary>Stops the capture: every finalised frame is on disk when it
    /// returns.</summary>
    public void StopCapture()
    {
        if (!running) return;
        running = false;
        if (mode == CaptureMode.Allocations)
        {
            Zym.Native.DumpCallTree(File("calltree.txt"));
            Zym.Native.DumpObjectMap(File("census.txt"));
        }
        else if (mode == CaptureMode.CallTree)
        {
            Zym.Native.DumpCallTree(File("calltree.txt"));
        }
        Zym.Native.StopProfiling();
        if (withHardware) Zym.Native.HardwareStop();
        Debug.Log("zym: capture written to " + CaptureFolder + " (open it with: zym-report html <folder> -o report.html)");
    }

    // Once per frame, after rendering: the frame's work is done.
    static IEnumerator FrameEnds(ZymProfiler owner)
    {
        while (owner != null)
        {
            yield return EndOfFrame;
            EndFrame(owner);
        }
    }

    static void EndFrame(ZymProfiler p)
    {
        if (p == null || !p.running) return;
        int frame = Time.frameCount;
        if (p.withHardware) Zym.Native.HardwareCheckAndWrite((uint)frame, WorkingSetMask);
        if (p.withScreenshots)
        {
            GL.IssuePluginEvent(p.renderEvent, EventEnd);
            if (frame % p.screenshotEveryFrames == 0 && !Zym.Native.ScreenshotSuccess("frame_" + frame))
            {
                Zym.LogOnce(Zym.Problem.Screenshot, "a screenshot was not taken: the agent takes them on Direct3D 9 and 11 only, one at a time.");
            }
        }
        Zym.Native.SetFrameAtEnd(frame);
    }

    bool StartScreenshots()
    {
        renderEvent = Zym.RuntimeModule.AgentExport("UnityRenderEvent");
        if (renderEvent == IntPtr.Zero)
        {
            Zym.LogOnce(Zym.Problem.Screenshot, "screenshots need the agent's render event, found on Windows only; this capture has none.");
            return false;
        }
        int h = Math.Max(1, Screen.height);
        // A tenth of the rows per frame end spreads the encoding over ten frames.
        Zym.Native.Setups((uint)Math.Max(1, Screen.width), (uint)h, 1, 1, (uint)Math.Min(10, h),
            CaptureFolder + Path.DirectorySeparatorChar);
        Zym.Native.SetEventId(EventInit, EventBegin, EventEnd, 0, 0);
        GL.IssuePluginEvent(renderEvent, EventInit);
        return true;
    }

    string Runtime()
    {
        string problem;
        string path = Zym.RuntimeModule.Find(out problem);
        if (path == null)
        {
            Zym.LogOnce(Zym.Problem.Runtime, "cannot find the scripting runtime module this player loaded (" + problem +
                "); the capture does not start.");
        }
        return path;
    }

    string Folder()
    {
        string folder = outputFolder;
        if (string.IsNullOrEmpty(folder))
        {
            folder = Path.Combine(Application.persistentDataPath, "zym-capture-" + DateTime.Now.ToString("yyyyMMdd-HHmmss"));
        }
        try
        {
            Directory.CreateDirectory(folder);
            return Path.GetFullPath(folder);
        }
        catch (Exception e)
        {
            Zym.LogOnce(Zym.Problem.Folder, "cannot create the capture folder " + folder + " (" + e.Message +
                "); set ZymProfiler.outputFolder to a folder the player can write.");
            return null;
        }
    }

    string File(string name)
    {
        return Path.Combine(CaptureFolder, name);
    }

    // The kit's methods that the warm-up runs, so that method capture leaves
    // them out; nothing here records anything.
    internal static void Touch()
    {
        IEnumerator e = FrameEnds(null);
        e.MoveNext();
        EndFrame(null);
    }
}
