// The small API game code calls on its hot paths: sample scopes, values,
// markers and registered samples. Nothing here allocates managed memory per
// call: the scope is a struct, text is encoded to UTF-8 on the stack.
//
//     using (Zym.Sample("AI.Think")) { ... }
//     Zym.Value("enemies.alive", count);
using System;
using UnityEngine;

public static partial class Zym
{
    /// <summary>An open custom sample; disposing it closes the sample. A
    /// scope whose push was refused at the call (a null name) closes
    /// nothing, so it never pops a sample it did not open.</summary>
    public struct Scope : IDisposable
    {
        readonly bool open;

        internal Scope(bool open) { this.open = open; }

        public void Dispose()
        {
            if (open) Native.ZYMEnginePopSample();
        }
    }

    /// <summary>Opens a custom sample named <paramref name="name"/> (main
    /// thread, sample or call-tree mode; elsewhere the agent refuses it).</summary>
    public static Scope Sample(string name)
    {
        if (name == null || !Agent.Loaded) return default(Scope);
        Native.ZYMEnginePushSample(name);
        return new Scope(true);
    }

    /// <summary>Opens a custom sample named by the decimal text of
    /// <paramref name="id"/> (0 to 131071): a number the game gives a hot
    /// loop, cheaper than a name.</summary>
    public static Scope Sample(int id)
    {
        if (!Agent.Loaded) return default(Scope);
        Native.ZYMEnginePushSampleId(id);
        // The agent refuses an id out of range without a push: so does the scope.
        return new Scope(id >= 0 && id <= MaxSampleId);
    }

    /// <summary>The highest id <see cref="Sample(int)"/> takes.</summary>
    public const int MaxSampleId = 131071;

    /// <summary>Logs a value for this frame (main thread, once the
    /// profiler's value channel is open).</summary>
    public static void Value(string name, int value)
    {
        if (Agent.Loaded) Native.ZYMEngineLogInt(name, value);
    }

    public static void Value(string name, float value)
    {
        if (Agent.Loaded) Native.ZYMEngineLogFloat(name, value);
    }

    public static void Value(string name, bool value)
    {
        if (Agent.Loaded) Native.ZYMEngineLogBool(name, value ? 1u : 0u);
    }

    public static void Value(string name, Vector3 value)
    {
        if (Agent.Loaded) Native.ZYMEngineLogVector(name, value.x, value.y, value.z);
    }

    /// <summary>Counts one occurrence of the marker in this frame.</summary>
    public static void Marker(string name)
    {
        if (Agent.Loaded) Native.ZYMEngineLogMarker(name);
    }

    // The agent numbers registrations for the life of the process, and the
    // editor reloads the scripts' domain at every play: the count lives in
    // the process's environment, which a reload keeps.
    const string RegisteredVariable = "ZYM_PACKAGE_REGISTERED_SAMPLES";
    static readonly object registering = new object();

    /// <summary>Registers a sample whose durations the game measures itself
    /// and returns its id for <see cref="LogSample"/>. The agent numbers
    /// registrations in call order, refused ones included, so the ids are
    /// right as long as every registration goes through here. Any thread.</summary>
    public static int RegisterSample(string name, string parentName = null)
    {
        lock (registering)
        {
            int id;
            if (!int.TryParse(Environment.GetEnvironmentVariable(RegisteredVariable), out id) || id < 0) id = 0;
            if (!Agent.Loaded) return id;
            Native.RegisterSample(name, parentName);
            Environment.SetEnvironmentVariable(RegisteredVariable, (id + 1).ToString());
            return id;
        }
    }

    /// <summary>Adds <paramref name="count"/> calls taking
    /// <paramref name="durationNs"/> in all to a registered sample, for this
    /// frame (main thread).</summary>
    public static void LogSample(int id, long durationNs, uint count)
    {
        if (Agent.Loaded) Native.LogSample(id, durationNs, count);
    }

    /// <summary>The agent's judge of destroyed engine objects for Lua memory
    /// snapshots (<c>Native.AddJudgeDestroyedCallback</c>): non-zero when the
    /// object behind <paramref name="objectId"/> is gone.</summary>
    [System.Runtime.InteropServices.UnmanagedFunctionPointer(System.Runtime.InteropServices.CallingConvention.Cdecl)]
    public delegate byte JudgeDestroyed(IntPtr luaState, int objectId);

    /// <summary>Zero-terminated UTF-8 for the agent's text parameters,
    /// written into a caller's stack buffer; only text longer than the
    /// buffer takes a managed array.</summary>
    public static unsafe class Utf8
    {
        public const int StackBytes = 256;

        /// <summary>Encodes <paramref name="text"/> into
        /// <paramref name="stack"/> and returns null, or returns a new array
        /// holding it when it needs more than <see cref="StackBytes"/> bytes.
        /// Null text writes nothing.</summary>
        public static byte[] Encode(string text, byte* stack)
        {
            if (text == null) return null;
            if (Encode(text, stack, StackBytes)) return null;
            // Every UTF-16 unit encodes to at most three bytes.
            byte[] heap = new byte[text.Length * 3 + 1];
            fixed (byte* h = heap) Encode(text, h, heap.Length);
            return heap;
        }

        /// <summary>The pointer to pass: null for null text, the heap array
        /// when <see cref="Encode(string, byte*)"/> made one, else the stack.</summary>
        public static byte* Pick(string text, byte* stack, byte* heap)
        {
            if (text == null) return null;
            return heap != null ? heap : stack;
        }

        // False when the text does not fit in capacity bytes with its zero.
        // An unpaired surrogate becomes U+FFFD, as the framework's encoder
        // writes it.
        static bool Encode(string text, byte* dst, int capacity)
        {
            int n = 0;
            int length = text.Length;
            fixed (char* src = text)
            {
                for (int i = 0; i < length; i++)
                {
                    uint c = src[i];
                    if (c < 0x80)
                    {
                        if (n + 1 >= capacity) return false;
                        dst[n++] = (byte)c;
                        continue;
                    }
                    if (c < 0x800)
                    {
                        if (n + 2 >= capacity) return false;
                        dst[n++] = (byte)(0xC0 | (c >> 6));
                        dst[n++] = (byte)(0x80 | (c & 0x3F));
                        continue;
                    }
                    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF)
                    {
                        uint cp = 0x10000 + ((c - 0xD800) << 10) + (uint)(src[i + 1] - 0xDC00);
                        i++;
                        if (n + 4 >= capacity) return false;
                        dst[n++] = (byte)(0xF0 | (cp >> 18));
                        dst[n++] = (byte)(0x80 | ((cp >> 12) & 0x3F));
                        dst[n++] = (byte)(0x80 | ((cp >> 6) & 0x3F));
                        dst[n++] = (byte)(0x80 | (cp & 0x3F));
                        continue;
                    }
                    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
                    if (n + 3 >= capacity) return false;
                    dst[n++] = (byte)(0xE0 | (c >> 12));
                    dst[n++] = (byte)(0x80 | ((c >> 6) & 0x3F));
                    dst[n++] = (byte)(0x80 | (c & 0x3F));
                }
            }
            dst[n] = 0;
            return true;
        }
    }
}
