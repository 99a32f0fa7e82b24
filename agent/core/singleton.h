#pragma once

namespace zym {

// One lazily created instance of T; thread-safe static initialisation.
template <class T>
class Singleton {
 public:
  static T& Instance() {
    static T instance;
    return instance;
  }
};

}  // namespace zym
