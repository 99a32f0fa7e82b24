// The engine's scripting API, as much of it as the fixture game and the zym
// package use, written from the engine's public scripting reference: the
// host plays the engine, calls the script messages and ends the frames
// through ZymTestEngine.Loop below, which is the stand-in's own and no part
// of the engine's API.
using System;
using System.Collections;
using System.Collections.Generic;

namespace UnityEngine
{
    public class Object
    {
    }

    public class Component : Object
    {
    }

    public class Behaviour : Component
    {
    }

    public class YieldInstruction
    {
    }

    public sealed class WaitForEndOfFrame : YieldInstruction
    {
    }

    public sealed class Coroutine : YieldInstruction
    {
        internal IEnumerator routine;
        internal Coroutine(IEnumerator routine) { this.routine = routine; }
    }

    public class MonoBehaviour : Behaviour
    {
        // Runs the routine up to its first yield, as the engine does, and
        // resumes it at each end of frame after that.
        public Coroutine StartCoroutine(IEnumerator routine)
        {
            var c = new Coroutine(routine);
            if (routine.MoveNext()) ZymTestEngine.Loop.endOfFrame.Add(c);
            return c;
        }

        public void StopCoroutine(Coroutine routine)
        {
            ZymTestEngine.Loop.endOfFrame.Remove(routine);
        }
    }

    public struct Vector3
    {
        public float x, y, z;
        public Vector3(float x, float y, float z) { this.x = x; this.y = y; this.z = z; }
    }

    public enum KeyCode
    {
        None = 0,
        F9 = 290,
        F10 = 291,
        F11 = 292,
        F12 = 293,
    }

    public static class Input
    {
        public static bool GetKeyDown(KeyCode key) { return ZymTestEngine.Loop.keyDown == key && key != KeyCode.None; }
    }

    public static class Time
    {
        public static int frameCount { get { return ZymTestEngine.Loop.frame; } }
    }

    public static class Screen
    {
        public static int width { get { return 1280; } }
        public static int height { get { return 720; } }
    }

    public static class GL
    {
        public static void IssuePluginEvent(IntPtr callback, int eventID) { ZymTestEngine.Loop.pluginEvents++; }
    }

    public static class Application
    {
        public static string persistentDataPath { get { return ZymTestEngine.Loop.persistentDataPath; } }
    }

    public static class Debug
    {
        public static void Log(object message) { ZymTestEngine.Loop.Write("log", message); }
        public static void LogWarning(object message) { ZymTestEngine.Loop.Write("warning", message); }
        public static void LogError(object message)
        {
            ZymTestEngine.Loop.errors++;
            ZymTestEngine.Loop.Write("error", message);
        }
    }

    public class PropertyAttribute : Attribute
    {
    }

    [AttributeUsage(AttributeTargets.Field, Inherited = true, AllowMultiple = false)]
    public class TooltipAttribute : PropertyAttribute
    {
        public readonly string tooltip;
        public TooltipAttribute(string tooltip) { this.tooltip = tooltip; }
    }

    [AttributeUsage(AttributeTargets.Class, Inherited = false)]
    public sealed class DisallowMultipleComponent : Attribute
    {
    }

    [AttributeUsage(AttributeTargets.Class, Inherited = false)]
    public sealed class AddComponentMenu : Attribute
    {
        public AddComponentMenu(string menuName) { }
    }

    [AttributeUsage(AttributeTargets.Class, Inherited = false)]
    public sealed class DefaultExecutionOrder : Attribute
    {
        public DefaultExecutionOrder(int order) { this.order = order; }
        public int order { get; private set; }
    }
}

namespace AOT
{
    [AttributeUsage(AttributeTargets.Method)]
    public class MonoPInvokeCallbackAttribute : Attribute
    {
        public MonoPInvokeCallbackAttribute(Type type) { }
    }
}

namespace ZymTestEngine
{
    // What the host, as the engine, sets and calls: the frame count, the end
    // of each frame, and what the scripts logged.
    public static class Loop
    {
        internal static readonly List<UnityEngine.Coroutine> endOfFrame = new List<UnityEngine.Coroutine>();
        internal static int frame;
        internal static UnityEngine.KeyCode keyDown;
        internal static string persistentDataPath = "/tmp";
        internal static int errors;
        internal static int pluginEvents;
        static readonly List<string> log = new List<string>();

        public static void SetFrame(int n) { frame = n; }
        public static void SetPersistentDataPath(string path) { persistentDataPath = path; }
        public static void PressKey(int key) { keyDown = (UnityEngine.KeyCode)key; }

        // Resumes every coroutine that waits for the end of the frame.
        public static void EndOfFrame()
        {
            for (int i = 0; i < endOfFrame.Count;)
            {
                var c = endOfFrame[i];
                if (c.routine.MoveNext()) i++;
                else endOfFrame.Remove(c);
            }
        }

        public static int Errors() { return errors; }
        public static int PluginEvents() { return pluginEvents; }
        public static string Logged() { return string.Join("\n", log.ToArray()); }

        internal static void Write(string kind, object message)
        {
            string line = kind + ": " + message;
            log.Add(line);
            Console.Error.WriteLine(line);
        }
    }
}
