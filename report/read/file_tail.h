// Follows a file another process is appending to: each Poll hands on the
// whole lines appended since the last one, reading only those bytes. A last
// line without its line end waits for it. A file that was replaced (another
// file at the path) or cut shorter than what was read starts over from its
// first byte, and Poll says so.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zym::report {

class FileTail {
 public:
  // Bytes read per Poll at most, so that catching up on a large file is
  // spread over polls and memory stays bounded.
  static constexpr size_t kChunk = 4u << 20;
  // A line longer than this is not a record line: it is skipped (counted).
  static constexpr size_t kMaxLine = 64u << 10;

  explicit FileTail(std::string path) : path_(std::move(path)) {}
  ~FileTail();
  FileTail(const FileTail&) = delete;
  FileTail& operator=(const FileTail&) = delete;

  struct Result {
    bool restarted = false;  // the file was replaced or cut: lines start from its beginning again
    bool more = false;       // bytes are left for the next Poll
  };
  // Calls line for each whole line appended (without "\n" or "\r\n");
  // restarted, when given, before the first line of a file that started over.
  Result Poll(const std::function<void(std::string_view)>& line, const std::function<void()>& restarted = nullptr);
  // The same for a binary file: the appended bytes as they come.
  Result PollBytes(const std::function<void(std::string_view)>& bytes, const std::function<void()>& restarted = nullptr);

  const std::string& path() const { return path_; }
  bool open() const { return fd_ >= 0; }
  uint64_t offset() const { return offset_; }
  uint64_t bytesRead() const { return bytesRead_; }  // over the whole run, restarts included
  uint64_t longLines() const { return longLines_; }

 private:
  void Close();
  bool ReadAppended(Result* r, const std::function<void()>& restarted);

  std::string path_;
  int fd_ = -1;
  uint64_t device_ = 0, inode_ = 0;
  uint64_t offset_ = 0;
  uint64_t bytesRead_ = 0;
  uint64_t longLines_ = 0;
  bool skipping_ = false;  // inside a line longer than kMaxLine
  std::string partial_;    // the last line read, still without its end
  std::string chunk_;
};

}  // namespace zym::report
