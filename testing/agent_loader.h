// Loads a built library by path, as the engine loads a plug-in, and finds
// its exports by name.
#pragma once

#include <string>

namespace zym::testing {

// The folder holding the running executable, where the build puts the
// libraries too.
std::string ExecutableDir();

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool ok() const { return handle_ != nullptr; }
  void* Symbol(const char* name) const;

  template <class Fn>
  Fn* Get(const char* name) const {
    return reinterpret_cast<Fn*>(Symbol(name));
  }

  // Finds an export into out; a missing one is reported on stderr.
  template <class Fn>
  bool Bind(const char* name, Fn*& out) const {
    out = Get<Fn>(name);
    if (out == nullptr) ReportMissing(name);
    return out != nullptr;
  }

 private:
  static void ReportMissing(const char* name);
  void* handle_ = nullptr;
};

}  // namespace zym::testing
