// Checks of the zym package that run inside a real Mono runtime; the test
// host calls them and reads Result back (or counts the runtime's
// allocations around them).
using System;
using System.Text;
using UnityEngine;

namespace PackageChecks
{
    public static class Checks
    {
        public static int Result;

        // Every hot-path call of the package, n times.
        public static void HotPath(int n)
        {
            for (int i = 0; i < n; i++)
            {
                using (Zym.Sample("AI.Think"))
                {
                    using (Zym.Sample(1001)) { }
                }
                Zym.Value("enemies.alive", i);
                Zym.Value("player.speed", 1.5f);
                Zym.Value("player.grounded", (i & 1) == 0);
                Zym.Value("player.position", new Vector3(1f, 2f, 3f));
                Zym.Marker("wave.spawn");
                Zym.LogSample(0, 1000, 1);
            }
        }

        // The same scope used through its interface: boxed, so every call
        // leaves garbage that the measure must see.
        public static void Boxed(int n)
        {
            for (int i = 0; i < n; i++)
            {
                IDisposable scope = Zym.Sample("AI.Think");
                scope.Dispose();
            }
        }

        // The package's encoder against the framework's, at the edges of the
        // stack buffer too; Result counts the texts they disagree on.
        public static unsafe void Utf8()
        {
            string[] texts =
            {
                "", "AI.Think", "Größe", "敵の思考", "emoji \ud83d\ude80 rocket", "lone \ud83d high", "lone \ude80 low",
                "end high \ud83d", new string('a', Zym.Utf8.StackBytes - 1), new string('a', Zym.Utf8.StackBytes),
                new string('\u00e9', Zym.Utf8.StackBytes / 2), new string('\u20ac', 5000),
            };
            int bad = 0;
            byte* stack = stackalloc byte[Zym.Utf8.StackBytes];
            foreach (string text in texts)
            {
                byte[] heap = Zym.Utf8.Encode(text, stack);
                byte[] want = Encoding.UTF8.GetBytes(text);
                bool same;
                fixed (byte* h = heap)
                {
                    byte* got = Zym.Utf8.Pick(text, stack, h);
                    same = got[want.Length] == 0;
                    for (int i = 0; same && i < want.Length; i++) same = got[i] == want[i];
                    // Only text that does not fit takes the heap.
                    same = same && (heap != null) == (want.Length + 1 > Zym.Utf8.StackBytes);
                }
                if (!same)
                {
                    bad++;
                    Console.Error.WriteLine("utf-8 differs for a text of {0} chars", text.Length);
                }
            }
            if (Zym.Utf8.Encode(null, stack) != null || Zym.Utf8.Pick(null, stack, null) != null) bad++;
            Result = bad;
        }

        // 1 when the package finds the runtime module at the path the host
        // loaded, and names the problem for an export no module has.
        public static void RuntimeModule(string expected)
        {
            string problem;
            string found = Zym.RuntimeModule.Find(out problem);
            string none = Zym.RuntimeModule.Find("zym_no_module_exports_this", out problem);
            bool ok = found == expected && problem != null && none == null;
            if (!ok) Console.Error.WriteLine("runtime module: found {0}, expected {1}; none {2} ({3})", found, expected, none, problem);
            Result = ok ? 1 : 0;
        }

        // The game calls on without the agent: nothing throws, the component
        // does not start, and the one problem is logged once.
        public static void WithoutAgent(string folder)
        {
            bool threw = false;
            try
            {
                using (Zym.Sample("AI.Think")) { }
                using (Zym.Sample(1001)) { }
                Zym.Value("v", 1);
                Zym.Marker("m");
                Zym.RegisterSample("r");
            }
            catch (Exception e)
            {
                threw = true;
                Console.Error.WriteLine(e);
            }
            bool started = Start(folder);
            Result = !threw && !Zym.AgentLoaded && !started && Zym.LoggedProblems == 1 ? 1 : 0;
        }

        // A start the agent refuses: false twice, logged once.
        public static void StartRefused(string folder)
        {
            bool started = Start(folder);
            using (Zym.Sample("AI.Think")) { }
            Result = Zym.AgentLoaded && !started && Zym.LoggedProblems == 1 ? 1 : 0;
        }

        // The inspector's settings for the component test: no folder (the
        // default one), started and stopped by a key, Lua without its state
        // and screenshots where the agent takes none (each logged once).
        public static void Configure(ZymProfiler p)
        {
            p.outputFolder = "";
            p.startOnEnable = false;
            p.toggleKey = KeyCode.F9;
            p.mode = ZymProfiler.CaptureMode.Samples;
            p.luaLibraryPath = "/no/such/liblua.so";
            p.screenshotEveryFrames = 5;
        }

        // 1 when the capture went to a zym-capture-<yyyyMMdd-HHmmss> folder
        // of the persistent data path and has stopped.
        public static void Inspect(ZymProfiler p, string persistent)
        {
            string name = System.IO.Path.GetFileName(p.CaptureFolder);
            bool ok = System.IO.Path.GetDirectoryName(p.CaptureFolder) == persistent &&
                System.Text.RegularExpressions.Regex.IsMatch(name, "^zym-capture-[0-9]{8}-[0-9]{6}$") && !p.Running;
            if (!ok) Console.Error.WriteLine("capture folder {0}, running {1}", p.CaptureFolder, p.Running);
            Result = ok ? 1 : 0;
        }

        // Registration on both sides of a domain reload (a second domain
        // stands in for the editor's next play): the ids go on counting as
        // the agent does, and each logs time under its own name.
        public static void RegisterAcrossDomains()
        {
            try { RegisterAcross(); }
            catch (Exception e) { Console.Error.WriteLine(e); throw; }
        }

        static void RegisterAcross()
        {
            int first = Zym.RegisterSample("Domain.First");
            var setup = new AppDomainSetup();
            setup.ApplicationBase = System.IO.Path.GetDirectoryName(typeof(Checks).Assembly.Location);
            AppDomain reloaded = AppDomain.CreateDomain("reloaded", null, setup);
            reloaded.DoCallBack(RegisterInThisDomain);
            int other = (int)reloaded.GetData("id");
            AppDomain.Unload(reloaded);
            int after = Zym.RegisterSample("Domain.After");
            Zym.LogSample(other, 2000000, 1);
            Zym.LogSample(after, 3000000, 1);
            bool ok = other == first + 1 && after == first + 2;
            if (!ok) Console.Error.WriteLine("registered ids {0}, {1}, {2}", first, other, after);
            Result = ok ? 1 : 0;
        }

        static void RegisterInThisDomain()
        {
            AppDomain.CurrentDomain.SetData("id", Zym.RegisterSample("Domain.Other"));
        }

        static bool Start(string folder)
        {
            var p = new ZymProfiler();
            p.outputFolder = folder;
            bool first = p.StartCapture();
            bool second = p.StartCapture();
            return first || second || p.Running;
        }
    }

    // The benchmark's loops: scopes through the package against the least a
    // managed caller can do, the bare exports with the name already UTF-8.
    public static unsafe class Bench
    {
        static IntPtr name = System.Runtime.InteropServices.Marshal.StringToHGlobalAnsi("AI.Think");

        public static void Scopes(int n)
        {
            for (int i = 0; i < n; i++)
            {
                using (Zym.Sample("AI.Think")) { }
            }
        }

        public static void Exports(int n)
        {
            byte* p = (byte*)name;
            for (int i = 0; i < n; i++)
            {
                Zym.Native.ZYMEnginePushSample(p);
                Zym.Native.ZYMEnginePopSample();
            }
        }

        public static void IdScopes(int n)
        {
            for (int i = 0; i < n; i++)
            {
                using (Zym.Sample(1001)) { }
            }
        }

        public static void IdExports(int n)
        {
            for (int i = 0; i < n; i++)
            {
                Zym.Native.ZYMEnginePushSampleId(1001);
                Zym.Native.ZYMEnginePopSample();
            }
        }
    }
}
