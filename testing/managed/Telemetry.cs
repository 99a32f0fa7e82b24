// The game's own instrumentation through the zym package, as a game
// developer writes it: the profiler component set up as the inspector would,
// nested sample scopes by name and id around the game's work, values and
// markers every frame, and samples the game times itself.
using System;
using UnityEngine;

namespace Game
{
    public static class Setup
    {
        // The host's stand-in for the inspector: the component's fields
        // before its first message.
        public static void Profiler(ZymProfiler p, string folder, string key)
        {
            p.outputFolder = folder;
            p.idMapKey = key;
            p.mode = ZymProfiler.CaptureMode.ManagedMethods;
            p.methodDepth = ZymProfiler.MethodDepth.ThreeLevels;
            p.hardwareStatistics = true;
        }
    }

    public class Telemetry : MonoBehaviour
    {
        // Ids the game gives its hot loops.
        const int PathfindingId = 1001;
        const int SpawnWaveId = 2002;
        // Iterations of the work loops per microsecond, roughly. The loops
        // are written out in the scopes: a method of their own would be a
        // recorded node, and its time lost where it is a negligible leaf.
        const int PerMicro = 1000;
        static int sink;

        int batches, opaque, audio;

        public void Start()
        {
            batches = Zym.RegisterSample("Render.Batches");
            opaque = Zym.RegisterSample("Render.Batches.Opaque", "Render.Batches");
            audio = Zym.RegisterSample("Audio.Mix");
        }

        public void Update()
        {
            int frame = Time.frameCount;
            LogValues(frame);
            int x = sink;
            using (Zym.Sample("Game.Update"))
            {
                for (int i = 150 * PerMicro; i > 0; i--) x += i ^ x;
                using (Zym.Sample("AI.Think"))
                {
                    using (Zym.Sample(PathfindingId))
                    {
                        for (int i = (200 + 50 * (frame % 4)) * PerMicro; i > 0; i--) x += i ^ x;
                    }
                    for (int i = 120 * PerMicro; i > 0; i--) x += i ^ x;
                }
                if (frame % 10 == 0)
                {
                    using (Zym.Sample(SpawnWaveId))
                    {
                        for (int i = 300 * PerMicro; i > 0; i--) x += i ^ x;
                    }
                }
            }
            sink = x & 1;
            // Durations the game measured on its own, reported after the fact.
            Zym.LogSample(batches, 900000, 40);
            Zym.LogSample(opaque, 600000, 25);
            if (frame % 2 == 0) Zym.LogSample(audio, 250000, 1);
            // The kit reports a little of its own time now and then.
            if (frame % 50 == 25) Zym.Native.AddOverhead(1);
        }

        static void LogValues(int frame)
        {
            float t = frame / 60.0f;
            Zym.Value("enemies.alive", 20 + frame % 7);
            Zym.Value("player.speed", 4.0f + (float)Math.Sin(t));
            Zym.Value("player.grounded", frame % 40 < 30);
            Zym.Value("player.position", new Vector3(10.0f * (float)Math.Cos(t), 0.5f, 10.0f * (float)Math.Sin(t)));
            if (frame % 15 == 0)
            {
                Zym.Marker("wave.spawn");
                Zym.Marker("wave.spawn");
            }
        }
    }
}
