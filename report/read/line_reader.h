// Streams a text file line by line through one fixed buffer, so a channel
// file of any size is read in bounded memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zym::report {

class LineReader {
 public:
  static constexpr size_t kBufferBytes = 256 * 1024;
  // Lines longer than this are reported and skipped; no record line comes
  // close, so such a line means the file is not what its name says.
  // (Must stay below kBufferBytes.)
  static constexpr size_t kMaxLine = 64 * 1024;
  // Readable bytes after the data's end, so a parser may load a whole word
  // at any byte of a line.
  static constexpr size_t kSlack = 64;

  LineReader() = default;
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // False with a message when the file cannot be opened.
  bool Open(const std::string& path, std::string* error);

  // The next line without its "\n" and the "\r" before it. False at the end.
  // The byte after the line is never a digit ("\r", "\n" or a zero), so a
  // number parser may run to it without testing the line's end, and
  // kSlack bytes after the buffered data may be loaded (their values are
  // meaningless).
  bool Next(std::string_view* line);

  // A parser's fast path: at least want bytes from the next line on (fewer
  // only at the end of the file), followed by a byte that is not a digit;
  // returns how many there are. Consume then takes that many bytes, holding
  // that many whole lines each ending in "\r\n", as Next would have.
  size_t Peek(const char** at, size_t want) {
    if (end_ - begin_ < want) return PeekMore(at, want);
    *at = buffer_.data() + begin_;
    return end_ - begin_;
  }
  void Consume(size_t bytes, uint64_t lines) {
    if (lines == 0) return;
    begin_ += bytes;
    lineNumber_ += lines;
    hadCr_ = true;
    tooLong_ = false;
    unterminated_ = false;
  }

  // About the line Next returned last.
  uint64_t lineNumber() const { return lineNumber_; }
  bool hadCr() const { return hadCr_; }
  // The file ended without a line end after this line.
  bool unterminated() const { return unterminated_; }
  // The line was longer than kMaxLine; what Next returned is its start.
  bool tooLong() const { return tooLong_; }
  bool readError() const { return readError_; }
  uint64_t bytesRead() const { return bytesRead_; }

 private:
  bool Fill();
  bool SkipLongLine(std::string_view* line);
  size_t PeekMore(const char** at, size_t want);

  FILE* file_ = nullptr;
  std::vector<char> buffer_;
  std::string longStart_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool readError_ = false;
  uint64_t lineNumber_ = 0;
  uint64_t bytesRead_ = 0;
  bool hadCr_ = false;
  bool unterminated_ = false;
  bool tooLong_ = false;
};

// True when the bytes hold a NUL or another control byte than tab: what a
// binary file in place of a text one shows on its first lines.
bool LooksBinary(std::string_view text);

}  // namespace zym::report
