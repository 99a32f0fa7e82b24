// Allocation scenarios for allocation tracking: classes of known sizes
// (a 16-byte object header on a 64-bit runtime, then the fields) made
// along known call paths, released, collected, and counted by the kit's
// census export from inside a managed call, as the kit calls it.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Alloc
{
    public class Pair { public long A; public long B; }                 // 16 + 16
    public class Quad { public long A; public long B; public long C; public long D; }  // 16 + 32

    public static class Scenario
    {
        // Sized once, so that keeping objects allocates nothing else.
        static object[] kept = new object[4096];
        static int count;

        public static void Make(int n) { Middle(n); }
        static void Middle(int n) { Inner(n); }
        static void Inner(int n)
        {
            for (int i = 0; i < n; i++) kept[count++] = new Pair();
        }

        public static void MakeQuads(int n)
        {
            for (int i = 0; i < n; i++) kept[count++] = new Quad();
        }

        public static void Release()
        {
            for (int i = 0; i < count; i++) kept[i] = null;
            count = 0;
        }

        public static void ReleasePairs()
        {
            for (int i = 0; i < count; i++)
                if (kept[i] is Pair) kept[i] = null;
        }

        public static void CollectTwice()
        {
            GC.Collect();
            GC.Collect();
        }

        [DllImport("zym")]
        static extern void DumpObjectMap(string path);

        public static void Dump(string path) { DumpObjectMap(path); }

        // An allocation on a stack deeper than the trimmed path keeps.
        public static void Deep(int depth, int n)
        {
            if (depth > 0) { Deep(depth - 1, n); return; }
            for (int i = 0; i < n; i++) kept[count++] = new Quad();
        }
    }

    // Threads of the game's own that allocate while the main thread does.
    public static class Threads
    {
        public static int Made;
        static int perThread;
        static void Body()
        {
            object[] mine = new object[64];
            for (int i = 0; i < perThread; i++) Allocate(mine, i);
            Interlocked.Add(ref Made, perThread);
        }
        static void Allocate(object[] mine, int i) { mine[i & 63] = new Pair(); }

        public static void Run(int threads, int n)
        {
            perThread = n;
            var all = new Thread[threads];
            for (int t = 0; t < threads; t++) { all[t] = new Thread(Body); all[t].Start(); }
            // The main thread allocates and collects meanwhile.
            for (int i = 0; i < n; i++)
            {
                Bench.Last = new Quad();
                if (i % 500 == 0) GC.Collect();
            }
            for (int t = 0; t < threads; t++) all[t].Join();
        }
    }

    // One frame of the allocation game: bullets and bigger objects made
    // along known paths, everything let go and collected once a second.
    public static class Frames
    {
        public static void Play(int frame)
        {
            Scenario.Make(8);
            Scenario.MakeQuads(2);
            if (frame % 60 == 59)
            {
                Scenario.Release();
                GC.Collect();
            }
        }
    }

    // The benchmark's loop: a new object on a ten-deep stack each time.
    public static class Bench
    {
        public static object Last;
        public static void Loop(int n) { L1(n); }
        static void L1(int n) { L2(n); }
        static void L2(int n) { L3(n); }
        static void L3(int n) { L4(n); }
        static void L4(int n) { L5(n); }
        static void L5(int n) { L6(n); }
        static void L6(int n) { L7(n); }
        static void L7(int n) { L8(n); }
        static void L8(int n) { L9(n); }
        static void L9(int n)
        {
            for (int i = 0; i < n; i++) Last = new Pair();
        }
    }
}
