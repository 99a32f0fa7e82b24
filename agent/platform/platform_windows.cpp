/*
 * Carries out the facade's calls on Win32: clock, lock, modules, diagnostics, memory use and file
 * identity. The functions keep no state of their own between calls; a lock lives in its object's
 * storage, and modules are handles the caller holds. The path and stream identity queries differ
 * in how they get a handle, then share one helper, so their answers can be compared with each
 * other.
 */
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>
// psapi.h maps QueryWorkingSet to K32QueryWorkingSet, which would rename
// the facade's function of the same name.
#undef QueryWorkingSet

#include <io.h>

#include <cstdio>
#include <new>
#include <string>

#include "agent/platform/platform.h"

namespace zym::platform {

int64_t ReadCounter() {
  LARGE_INTEGER v;
  QueryPerformanceCounter(&v);
  return v.QuadPart;
}

// Divides differences of ReadCounter into seconds: at 10,000,000 ticks per second, 25,000 ticks
// are 2.5 ms.
int64_t QueryCounterFrequency() {
  LARGE_INTEGER v;
  QueryPerformanceFrequency(&v);
  return v.QuadPart;
}

static_assert(sizeof(CRITICAL_SECTION) <= 64, "lock storage too small");

// The critical section is built in place inside storage_, so the other members must cast the same
// bytes back.
RecursiveLock::RecursiveLock() { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }
RecursiveLock::~RecursiveLock() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void RecursiveLock::Lock() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void RecursiveLock::Unlock() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

void* LoadModule(const char* utf8Path) {
  if (utf8Path == nullptr || *utf8Path == '\0') return nullptr;
  // A length of -1 makes the count include the terminating null: "a.dll" gives 6. Zero means the
  // conversion failed.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8Path, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  std::wstring wide(size_t(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, utf8Path, -1, wide.data(), n) != n) return nullptr;
  return reinterpret_cast<void*>(LoadLibraryW(wide.c_str()));
}

void* FindSymbol(void* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

void WriteDiagnostic(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
  OutputDebugStringA(line);
}

bool QueryWorkingSet(uint64_t* bytes) {
  *bytes = 0;
  PROCESS_MEMORY_COUNTERS counters;
  ZeroMemory(&counters, sizeof(counters));
  // The system call requires the structure's size to be filled in first.
  counters.cb = sizeof(counters);
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return false;
  *bytes = uint64_t(counters.WorkingSetSize);
  return true;
}

namespace {
// Leaves *out untouched on failure. The index joins two 32-bit halves: high 1 and low 2 give
// 0x100000002.
bool HandleIdentity(HANDLE h, FileIdentity* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
  *out = FileIdentity{uint64_t(info.dwVolumeSerialNumber),
                      uint64_t(info.nFileIndexHigh) << 32 | uint64_t(info.nFileIndexLow)};
  return true;
}
}  // namespace

bool QueryPathIdentity(const char* path, FileIdentity* out) {
  if (path == nullptr || *path == '\0') return false;
  // No access asked and every sharing mode allowed: the query neither
  // truncates nor conflicts with the agent's own open handles. The path is
  // read as the C library's fopen reads it (the ANSI code page).
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = HandleIdentity(h, out);
  CloseHandle(h);
  return ok;
}

bool QueryStreamIdentity(std::FILE* file, FileIdentity* out) {
  if (file == nullptr) return false;
  const int fd = _fileno(file);
  // A stream with no file behind it, such as stdout without a console, has a negative descriptor.
  if (fd < 0) return false;
  // The handle still belongs to the stream, so it is not closed here.
  return HandleIdentity(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), out);
}

}  // namespace zym::platform
#endif
