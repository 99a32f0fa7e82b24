// A test main for suites whose tests each need a process of their own (a
// runtime that starts once per process and cannot start again, an agent
// that binds once): asked for more than one test, the binary runs each
// selected test in a fresh child of itself, in gtest's order (shuffled
// and repeated as asked), passes the child's output on and reports the
// results. Asked for one test (as ctest asks), or listing, or as such a
// child, it runs the test itself.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Set in a child's environment: the child runs what it is given itself.
constexpr const char* kChildMarker = "ZYM_TEST_PROCESS_CHILD";

// A child's exit codes besides gtest's own: its one test skipped, or no
// test run at all.
constexpr int kSkipped = 77, kRanNone = 78;

struct Child {
  int status = -1;  // as waitpid gives it; -1 when the child did not start
  std::string out;  // its standard output when captured
};

// Runs this binary with the arguments; its standard output captured or
// shared, standard error shared.
Child RunSelf(const std::vector<std::string>& args, bool capture) {
  Child c;
  int fds[2] = {-1, -1};
  if (capture && pipe(fds) != 0) return c;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (capture) close(fds[1]);
  if (err != 0) {
    if (capture) close(fds[0]);
    std::fprintf(stderr, "could not start a test process: %s\n", std::strerror(err));
    return c;
  }
  if (capture) {
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
      if (n > 0) c.out.append(buf, size_t(n));
      if (n < 0 && errno != EINTR) break;
    }
    close(fds[0]);
  }
  while (waitpid(pid, &c.status, 0) < 0 && errno == EINTR) {
  }
  return c;
}

// The full names of the tests the arguments select, as the binary lists
// them, less the disabled ones gtest would not run.
std::vector<std::string> Selected(std::vector<std::string> args, bool* ok) {
  args.push_back("--gtest_list_tests");
  const Child c = RunSelf(args, true);
  *ok = c.status == 0;
  std::vector<std::string> names;
  std::string suite;
  size_t at = 0;
  while (at < c.out.size()) {
    size_t end = c.out.find('\n', at);
    if (end == std::string::npos) end = c.out.size();
    const std::string line = c.out.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const bool isTest = line[0] == ' ';
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    const std::string name = line.substr(start, line.find(' ', start) - start);  // before any "# GetParam()"
    if (!isTest) {
      suite = name;  // "Suite."
      continue;
    }
    const bool disabled = suite.rfind("DISABLED_", 0) == 0 || suite.find("/DISABLED_") != std::string::npos ||
                          name.rfind("DISABLED_", 0) == 0;
    if (disabled && !GTEST_FLAG_GET(also_run_disabled_tests)) continue;
    names.push_back(suite + name);
  }
  return names;
}

// A child's only report: what its test's assertions said, the way gtest
// words it. The parent frames it with the test's name and result.
class PartResults : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (r.passed()) return;
    if (r.line_number() >= 0) {
      std::printf("%s:%d: ", r.file_name() != nullptr ? r.file_name() : "unknown file", r.line_number());
    } else {
      std::printf("%s: ", r.file_name() != nullptr ? r.file_name() : "unknown file");
    }
    std::printf("%s\n%s\n", r.skipped() ? "Skipped" : "Failure", r.message());
    std::fflush(stdout);
  }
};

int RunAsChild() {
  unsetenv(kChildMarker);  // a binary the test starts is no child of ours
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  listeners.Append(new PartResults);
  const int result = RUN_ALL_TESTS();
  const ::testing::UnitTest& u = *::testing::UnitTest::GetInstance();
  if (result != 0) return result;
  if (u.test_to_run_count() == 0) return kRanNone;
  if (u.successful_test_count() == 0 && u.skipped_test_count() > 0) return kSkipped;
  return 0;
}

std::string Plural(size_t n) { return std::to_string(n) + (n == 1 ? " test" : " tests"); }

int RunEachInItsOwnProcess(const std::vector<std::string>& args, std::vector<std::string> tests) {
  setenv(kChildMarker, "1", 1);
  std::vector<std::string> childArgs = args;
  // One test each, once; no report file of gtest's own, which each child
  // would write over.
  childArgs.insert(childArgs.end(), {"--gtest_repeat=1", "--gtest_shuffle=0", "--gtest_output="});
  const int repeat = GTEST_FLAG_GET(repeat);
  int seed = GTEST_FLAG_GET(random_seed);
  if (seed == 0) seed = int(std::chrono::system_clock::now().time_since_epoch() / std::chrono::milliseconds(1) % 99999) + 1;
  bool allPassed = true;
  for (int iteration = 0; repeat < 0 || iteration < repeat; ++iteration) {
    if (repeat != 1) std::printf("\nRepeating all tests (iteration %d) . . .\n\n", iteration + 1);
    if (GTEST_FLAG_GET(shuffle)) {
      std::printf("Note: Randomizing tests' orders with a seed of %d .\n", seed);
      std::shuffle(tests.begin(), tests.end(), std::mt19937(uint32_t(seed)));
      seed = seed % 99999 + 1;
    }
    std::printf("[==========] Running %s, each in a process of its own.\n", Plural(tests.size()).c_str());
    std::fflush(stdout);
    const auto runStart = std::chrono::steady_clock::now();
    std::vector<std::string> failed, skipped;
    size_t passed = 0;
    for (const std::string& test : tests) {
      std::printf("[ RUN      ] %s\n", test.c_str());
      std::fflush(stdout);
      std::vector<std::string> a = childArgs;
      a.push_back("--gtest_filter=" + test);
      const auto start = std::chrono::steady_clock::now();
      const Child c = RunSelf(a, false);
      const long long ms = (std::chrono::steady_clock::now() - start) / std::chrono::milliseconds(1);
      const bool exited = c.status >= 0 && WIFEXITED(c.status);
      if (exited && WEXITSTATUS(c.status) == kSkipped) {
        skipped.push_back(test);
        std::printf("[  SKIPPED ] %s (%lld ms)\n", test.c_str(), ms);
      } else if (c.status == 0) {
        ++passed;
        std::printf("[       OK ] %s (%lld ms)\n", test.c_str(), ms);
      } else {
        failed.push_back(test);
        std::string why = "did not start";
        if (exited) why = WEXITSTATUS(c.status) == kRanNone ? "ran no test" : "exit code " + std::to_string(WEXITSTATUS(c.status));
        if (c.status >= 0 && WIFSIGNALED(c.status)) why = std::string("killed by ") + strsignal(WTERMSIG(c.status));
        std::printf("[  FAILED  ] %s (%lld ms, %s)\n", test.c_str(), ms, why.c_str());
      }
      std::fflush(stdout);
      if (!failed.empty() && GTEST_FLAG_GET(fail_fast)) break;
    }
    const long long total = (std::chrono::steady_clock::now() - runStart) / std::chrono::milliseconds(1);
    std::printf("[==========] %s ran. (%lld ms total)\n", Plural(passed + skipped.size() + failed.size()).c_str(), total);
    std::printf("[  PASSED  ] %s.\n", Plural(passed).c_str());
    if (!skipped.empty()) {
      std::printf("[  SKIPPED ] %s, listed below:\n", Plural(skipped.size()).c_str());
      for (const std::string& t : skipped) std::printf("[  SKIPPED ] %s\n", t.c_str());
    }
    if (!failed.empty()) {
      std::printf("[  FAILED  ] %s, listed below:\n", Plural(failed.size()).c_str());
      for (const std::string& t : failed) std::printf("[  FAILED  ] %s\n", t.c_str());
      allPassed = false;
    }
    std::fflush(stdout);
    if (!failed.empty() && GTEST_FLAG_GET(fail_fast)) break;
  }
  return allPassed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // gtest takes its flags out of argv; the children get them all again,
  // overridden where they must differ.
  const std::vector<std::string> args(argv, argv + argc);
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (std::getenv(kChildMarker) != nullptr) return RunAsChild();
  bool listed = false;
  std::vector<std::string> tests = Selected(args, &listed);
  if (!listed) {
    std::fprintf(stderr, "could not list the tests\n");
    return 1;
  }
  if (tests.size() <= 1 && GTEST_FLAG_GET(repeat) == 1) return RUN_ALL_TESTS();
  return RunEachInItsOwnProcess(args, std::move(tests));
}
