// Whether the agent is there, and the package's failures: each logged once
// through the engine's log with what to do, never thrown into the game loop.
using System;
using UnityEngine;

public static partial class Zym
{
    /// <summary>The failures the package reports.</summary>
    public enum Problem
    {
        Library,
        Runtime,
        Start,
        Folder,
        LuaState,
        Screenshot,
        Count,
    }

    static readonly bool[] logged = new bool[(int)Problem.Count];

    /// <summary>How many times a problem was reported (once at most each);
    /// for tests and for a game's own diagnostics.</summary>
    public static int LoggedProblems { get; private set; }

    /// <summary>Logs <paramref name="message"/> as an error the first time
    /// <paramref name="problem"/> happens in this process; later ones are
    /// quiet.</summary>
    public static void LogOnce(Problem problem, string message)
    {
        lock (logged)
        {
            if (logged[(int)problem]) return;
            logged[(int)problem] = true;
            LoggedProblems++;
        }
        Debug.LogError("zym: " + message);
    }

    /// <summary>True when the native agent answers; false (logged once) when
    /// the plug-in is missing or older than this package. The hot-path calls
    /// do nothing then.</summary>
    public static bool AgentLoaded
    {
        get { return Agent.Loaded; }
    }

    static class Agent
    {
        internal static readonly bool Loaded = Probe();

        static bool Probe()
        {
            try
            {
                Native.NativeVersion();
                return true;
            }
            catch (DllNotFoundException)
            {
                LogOnce(Problem.Library, "the native plug-in zym (zym.dll on Windows, libzym.so on Linux) was not found. " +
                    "Keep the package's Plugins folder with the library for this platform, enabled for the player in its import settings.");
            }
            catch (EntryPointNotFoundException e)
            {
                LogOnce(Problem.Library, "the native plug-in zym is older than this package (" + e.Message +
                    "); replace it with the library from the same package.");
            }
            return false;
        }
    }
}

namespace ZymCallBack
{
    /// <summary>The agent looks this class up by name: before it records
    /// managed methods it runs <see cref="CheckAllApi"/> and leaves every
    /// method that call runs out of the capture, so that the package's hot
    /// path (scopes, values, the frame end) never appears among the game's
    /// methods.</summary>
    public static class Profiler
    {
        /// <summary>How many times the agent's warm-up ran.</summary>
        public static int Checks;

        public static void CheckAllApi()
        {
            Checks++;
            if (!Zym.AgentLoaded) return;
            // The session records nothing while this runs; values are refused
            // before their channel opens. Registration is left out: it
            // numbers samples.
            using (Zym.Sample("-")) { }
            using (Zym.Sample(0)) { }
            Zym.Value("-", 0);
            Zym.Value("-", 0f);
            Zym.Value("-", false);
            Zym.Value("-", new Vector3(0f, 0f, 0f));
            Zym.Marker("-");
            Zym.LogSample(-1, 0, 0);
            ZymProfiler.Touch();
        }
    }
}
