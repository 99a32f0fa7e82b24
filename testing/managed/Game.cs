// A small game: behaviours whose script messages the host calls each frame,
// with nested calls, a throw caught three levels up, allocations and a
// worker thread of its own.
using System;
using System.Collections.Generic;
using System.Threading;
using UnityEngine;

namespace Game
{
    public class Player : MonoBehaviour
    {
        public int Steps;
        List<int[]> trail = new List<int[]>();

        public void Awake() { Steps = 0; }
        public void OnEnable() { }
        public void Start() { }

        public void Update()
        {
            Move();
            Steps++;
        }

        public void LateUpdate()
        {
            if (trail.Count > 8) trail.Clear();
            trail.Add(new int[16]);
        }

        void Move()
        {
            Physics.Step(Steps);
            ZYMEngine.PushSample("Player.Move");
            Chain.Spin();
            ZYMEngine.PopSample();
        }

        // Not a script message: the injection must not start here.
        public void UpdateLogic() { Steps += 0; }
    }

    public static class Physics
    {
        public static int Step(int n) { return Integrate(n) + 1; }
        static int Integrate(int n) { return Solve(n) * 2; }
        static int Solve(int n) { return n & 7; }
    }

    // The scenario chain: A calls B calls C calls D.
    public static class Chain
    {
        public static int Sink;
        public static void A() { Sink++; B(); }
        public static void B() { Sink++; C(); }
        public static void C() { Sink++; Spin(); D(); }
        public static void D() { Sink++; Spin(); }

        // Burns about half a millisecond, so that no node that spins is a
        // negligible leaf the writer drops.
        public static void Spin()
        {
            int x = 0;
            for (int i = 0; i < 400000; i++) x += i ^ Sink;
            Sink += x & 1;
        }

        // A kit method called from a game method, then a game method below.
        public static void WithSdk() { ZYMEngine.PushSample("s"); ZYMEngine.PopSample(); Leaf(); }
        public static void Leaf() { Sink++; Spin(); }

        // A nested class: the runtime gives it no namespace of its own.
        public static class Nest { public static void M() { Sink++; } }

    }

    public static class Thrower
    {
        public static int Caught;
        public static void Top()
        {
            try { Middle(); }
            catch (InvalidOperationException) { Caught++; }
            After();
        }
        static void Middle() { Bottom(); }
        static void Bottom() { throw new InvalidOperationException("three levels down"); }
        static void After() { Chain.Spin(); }
    }

    public static class Garbage
    {
        public static object Keep;
        public static void Churn()
        {
            for (int i = 0; i < 64; i++) Keep = new byte[256];
        }
        public static void Collect() { GC.Collect(); }
    }

    // Methods that run on a managed thread of the game's own.
    // A P/Invoke of the game's own runs a runtime wrapper method.
    public static class Native
    {
        [System.Runtime.InteropServices.DllImport("zym")]
        static extern int NativeVersion();

        public static int Version;
        public static void Query() { Version = NativeVersion(); Chain.Spin(); }

        // Invoked with a signature nothing else has, so that the runtime makes
        // its invoke wrapper while a profiler is listening.
        public static void Pair(int a, int b) { Version = a + b; Chain.Spin(); }
    }

    public static class Worker
    {
        public static int Spins;
        static void Body()
        {
            for (int i = 0; i < 200; i++) Work(i);
        }
        static void Work(int i) { Spins += i & 1; }
        public static void RunOnThread()
        {
            var t = new Thread(Body);
            t.Start();
            t.Join();
        }
    }

    // The simulated game's behaviours: enemies that think and move, a
    // spawner that allocates and now and then collects.
    public class Enemy : MonoBehaviour
    {
        public int Health = 100;
        public void Awake() { Health = 100; }
        public void Start() { }
        public void Update() { Think(); Move(); }
        void Think() { Pathfind(); Burn.For(40000); }
        void Pathfind() { Burn.For(120000); }
        void Move() { Burn.For(50000); }
    }

    public class Spawner : MonoBehaviour
    {
        readonly List<object> live = new List<object>();
        int frame;
        public void OnEnable() { live.Clear(); }
        public void LateUpdate()
        {
            frame++;
            Spawn();
            if (frame % 60 == 0) Garbage.Collect();
        }
        void Spawn()
        {
            for (int i = 0; i < 32; i++) live.Add(new byte[512]);
            if (live.Count > 2048) live.Clear();
            Burn.For(30000);
        }
    }

    public static class Burn
    {
        public static int Sink;
        public static void For(int n)
        {
            int x = 0;
            for (int i = 0; i < n; i++) x += i ^ Sink;
            Sink += x & 1;
        }
    }

    // Runs once before any profiler exists, so that the runtime's invoke
    // wrappers for these signatures are made uninstrumented.
    public class Warm
    {
        public static void Static() { }
        public static void StaticInt(int n) { }
        public void Instance() { }
    }

    // A tight loop of one recorded call, for the benchmark.
    public static class Bench
    {
        public static int Sink;
        static void Callee() { Sink++; }
        public static void Loop(int n)
        {
            for (int i = 0; i < n; i++) Callee();
        }
        // The same calls four levels down: below the three levels CPU
        // sub-mode 0 records.
        public static void Deep(int n) { Deep1(n); }
        static void Deep1(int n) { Deep2(n); }
        static void Deep2(int n) { Loop(n); }
    }
}
