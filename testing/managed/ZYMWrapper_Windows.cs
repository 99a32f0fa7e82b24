// The kit's wrapper assembly: what the agent injects into the game's domain
// and what game code calls to push and pop custom samples.
using System.Runtime.InteropServices;

public static class ZYMEngine
{
    // How many times StaticInit ran; the injection must run it once.
    public static int InitCount;

    [DllImport("zym")]
    static extern void ZYMEnginePushSample(string name);

    [DllImport("zym")]
    static extern void ZYMEnginePopSample();

    public static void StaticInit()
    {
        InitCount++;
    }

    public static void PushSample(string name)
    {
        ZYMEnginePushSample(name);
    }

    public static void PopSample()
    {
        ZYMEnginePopSample();
    }
}
