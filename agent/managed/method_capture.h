// Method enter/leave capture: managed methods of the main thread pushed
// into and popped from the sample tree, with the CPU sub-mode and the SDK
// method set deciding what is left out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/managed/runtime_api.h"

namespace zym {

// The mode-1 handlers the runtime binding installs. Runtime threads.
void MethodEnter(void* prof, RtMethod* method);
void MethodLeave(void* prof, RtMethod* method);

// The frame end cuts off the method nesting of the frame. Main thread.
void ResetMethodDepth();

// CPU sub-mode: 0 three levels, 1 all, 2 all without depth bookkeeping,
// 3 capture off; any other value records like 1. Any thread.
void SetCpuSubMode(uint32_t subMode);
uint32_t CpuSubMode();

// WinProfileCPU: stores the sub-mode; 3 switches the runtime's method
// capture off for the rest of the session. Main thread.
void ProfileCpu(uint32_t subMode);

// The kit's own methods, left out of enter/leave capture. Filled on the
// main thread by the warm-up, read there afterwards.
bool IsSdkMethod(uint64_t method);
void AddSdkMethod(uint64_t method);
void SdkMethodCollector(void* prof, RtMethod* method);

// Runs the kit's managed API once, recording what it runs as SDK methods.
void RunWarmUpCalls();

// Mono: finds a class's method whose full name with signature begins with
// the first n characters of text; null when none.
RtMethod* FindMethodByPrefix(RtClass* klass, const char* text, size_t n);
// Mono: the class in an assembly opened by name in the domain; null when
// any step finds nothing.
RtClass* FindClass(RtDomain* domain, const char* assembly, const char* nameSpace, const char* name);

}  // namespace zym
