// A library for the platform tests to load by path: one export whose
// result proves the right module answered.
#if defined(_WIN32)
#define PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

PROBE_EXPORT int ZymProbeAnswer() { return 4217; }
