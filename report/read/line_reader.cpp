/*
 * Hands out lines as views into one buffer whose unread bytes lie between begin_ and end_. Next
 * looks for a line end there and calls Fill for more when none is found. Fill moves the unread
 * bytes to the front, so a view or Peek pointer holds only until the next call that reads.
 */
#include "report/read/line_reader.h"

#include <cerrno>
#include <cstring>

namespace zym::report {

LineReader::~LineReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool LineReader::Open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  buffer_.resize(kBufferBytes + 1 + kSlack);  // + the stop byte after a last line
  return true;
}

bool LineReader::Fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == kBufferBytes) return true;
  const size_t got = std::fread(buffer_.data() + end_, 1, kBufferBytes - end_, file_);
  if (got == 0) {
    if (std::ferror(file_)) readError_ = true;
    eof_ = true;
    return false;
  }
  bytesRead_ += got;
  end_ += got;
  buffer_[end_] = '\0';  // a parser running over digits stops here
  return true;
}

size_t LineReader::PeekMore(const char** at, size_t want) {
  while (end_ - begin_ < want && !eof_) {
    const size_t before = end_ - begin_;
    // On a full buffer Fill returns true but adds nothing, so a want above kBufferBytes would loop
    // forever without the size comparison.
    if (!Fill() || end_ - begin_ == before) break;
  }
  *at = buffer_.data() + begin_;
  return end_ - begin_;
}

bool LineReader::Next(std::string_view* line) {
  if (file_ == nullptr) return false;
  tooLong_ = false;
  unterminated_ = false;
  size_t scanned = begin_;
  for (;;) {
    const char* nl = static_cast<const char*>(std::memchr(buffer_.data() + scanned, '\n', end_ - scanned));
    if (nl != nullptr) {
      const size_t at = static_cast<size_t>(nl - buffer_.data());
      size_t stop = at;
      hadCr_ = stop > begin_ && buffer_[stop - 1] == '\r';
      if (hadCr_) --stop;
      const size_t length = stop - begin_;
      tooLong_ = length > kMaxLine;
      *line = std::string_view(buffer_.data() + begin_, tooLong_ ? 80 : length);
      begin_ = at + 1;
      ++lineNumber_;
      return true;
    }
    if (end_ - begin_ > kMaxLine) return SkipLongLine(line);
    // Kept as a count because Fill resets begin_ to 0: with 100 bytes pending at 5000, the search
    // resumes at 100 and skips what was already scanned.
    const size_t pending = end_ - begin_;
    if (!Fill()) {
      if (end_ > begin_) {
        hadCr_ = false;
        unterminated_ = true;
        buffer_[end_] = '\n';
        *line = std::string_view(buffer_.data() + begin_, end_ - begin_);
        begin_ = end_;
        ++lineNumber_;
        return true;
      }
      return false;
    }
    scanned = begin_ + pending;
  }
}

bool LineReader::SkipLongLine(std::string_view* line) {
  // Keep the line's start for the message and read on to its end.
  tooLong_ = true;
  hadCr_ = false;
  ++lineNumber_;
  // Copied out, since the Fill calls below overwrite the buffer the view would point into.
  longStart_.assign(buffer_.data() + begin_, 80);
  *line = longStart_;
  begin_ = end_;
  for (;;) {
    if (!Fill()) {
      // A long line cut off by the end of the file is both tooLong and unterminated.
      unterminated_ = true;
      return true;
    }
    const char* nl = static_cast<const char*>(std::memchr(buffer_.data() + begin_, '\n', end_ - begin_));
    if (nl != nullptr) {
      begin_ = static_cast<size_t>(nl - buffer_.data()) + 1;
      return true;
    }
    begin_ = end_;
  }
}

bool LooksBinary(std::string_view text) {
  for (unsigned char c : text) {
    // c is unsigned so that bytes from 0x80 up, as in UTF-8 names, pass as text instead of
    // comparing as negative.
    if (c < 0x20 && c != '\t' && c != '\r') return true;
  }
  return false;
}

}  // namespace zym::report
