// Problems found while reading a capture: one line each, naming the file and
// the line, so a user can go straight to it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zym::report {

struct Problem {
  std::string file;   // name inside the capture folder
  uint64_t line = 0;  // 0 when the problem is the file as a whole
  std::string message;
};

// "1 problem", "2 problems": a count with its noun in agreement (nouns
// whose plural adds an s).
std::string Counted(uint64_t n, const std::string& noun);

class Problems {
 public:
  // A broken 2 GB file would otherwise flood the terminal: past this many
  // problems in one file only the count grows.
  static constexpr size_t kListedPerFile = 20;

  void Add(const std::string& file, uint64_t line, std::string message);
  size_t count() const { return total_; }
  bool empty() const { return total_ == 0; }
  size_t CountIn(const std::string& file) const;
  const std::vector<Problem>& listed() const { return listed_; }
  // "file:line: message" lines, with one "file: N more problems" line for
  // each file whose problems were not all listed.
  std::vector<std::string> Lines() const;

 private:
  std::vector<Problem> listed_;
  std::map<std::string, size_t> perFile_;
  size_t total_ = 0;
};

}  // namespace zym::report
