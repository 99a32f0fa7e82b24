/*
 * Turns measured pairs into benchmark counters and ratio records, keeps one temporary folder per
 * process, made on first use, and starts the running binary again as a child whose output comes
 * back through a pipe. The child learns its role from one environment variable, which ChildRole
 * reads on the other side.
 */
#include "bench/interleave.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "bench/ratio_main.h"
#include "testing/capture_files.h"

extern char** environ;

namespace zym::bench {

void ReportPair(benchmark::State& state, const std::string& name, const PairTimes& t) {
  state.counters["ns"] = t.caseNs;
  state.counters["floor_ns"] = t.floorNs;
  state.counters["ratio"] = t.ratio();
  RecordRatio(name, t.caseNs, t.floorNs);
}

namespace {

struct Folder {
  std::string path;
  ~Folder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::string& TempDir(const char* prefix) {
  static Folder folder;
  // The first call's prefix names the folder; later calls get the same folder whatever they pass.
  if (folder.path.empty()) folder.path = zym::testing::MakeTempDir(prefix);
  return folder.path;
}

std::string RunSelf(const std::string& role, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Drops an inherited role, so that the child sees just the one appended below.
    if (std::string(*e).rfind("ZYM_BENCH_CHILD=", 0) != 0) env.push_back(*e);
  }
  env.push_back("ZYM_BENCH_CHILD=" + role);
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  argv.push_back(self.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before the loop, or read would never reach end of file.
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  }
  close(fds[0]);
  if (rc != 0) return {};
  int status = 0;
  // Waits only once the output is drained, since a child blocked on a full pipe could not exit.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return out;
}

}  // namespace zym::bench
