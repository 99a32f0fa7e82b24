// The kit's callback class: CheckAllApi runs every kit method once, so that
// the warm-up sees them all.
namespace ZymCallBack
{
    public static class Profiler
    {
        public static int Checks;

        static void Touch()
        {
            Checks++;
        }

        public static void CheckAllApi()
        {
            Touch();
            ZYMEngine.PushSample("check");
            ZYMEngine.PopSample();
        }
    }
}
