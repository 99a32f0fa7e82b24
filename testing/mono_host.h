// Embeds a real Mono runtime the way the engine does: loads the runtime
// library by path, starts it, loads the game's assemblies and calls their
// methods. The agent is then handed the exact path loaded here, since a
// second copy of the runtime in one process aborts it.
#pragma once

#include <string>

namespace zym::testing {

class MonoHost {
 public:
  // Starts the runtime once per process; false (with the reason on stderr)
  // when the library or its entry points are missing. agentPath is where
  // the assemblies' P/Invoke of "zym" goes.
  bool Start(const std::string& runtimePath, const std::string& agentPath);
  bool started() const { return domain_ != nullptr; }
  const std::string& runtimePath() const { return runtimePath_; }

  // An assembly by file path, or null.
  void* LoadAssembly(const std::string& path);
  // A static or instance method by class and name, or null.
  void* FindMethod(void* assembly, const char* nameSpace, const char* className, const char* method,
                   int paramCount);
  // A new object of the class (its default constructor run), or null. The
  // host holds it for the rest of the process, as the engine holds its
  // behaviours: the collector sees no other reference kept in native memory.
  void* NewObject(void* assembly, const char* nameSpace, const char* className);
  // Runs the method; false when it threw. args as the runtime expects them.
  bool Invoke(void* method, void* instance, void** args = nullptr);
  // A managed string, for an argument.
  void* NewString(const char* text);
  // A static int field of a class, or -1.
  int StaticInt(void* assembly, const char* nameSpace, const char* className, const char* field);

  void* domain() const { return domain_; }

 private:
  void* library_ = nullptr;
  void* domain_ = nullptr;
  std::string runtimePath_;
};

// The process's one host.
MonoHost& TheMonoHost();

// The Boehm build of the runtime this build found, and the folder holding
// the compiled C# fixtures.
std::string MonoRuntimePath();
std::string ManagedFixtureDir();

}  // namespace zym::testing
