/*
 * Polls a growing file by path and passes on what was appended, as raw bytes or as lines. Both
 * poll methods go through ReadAppended, which settles which file is at the path, detects a restart
 * and fills chunk_ from offset_. Poll then splits chunk_ at newlines and carries an unfinished
 * line over in partial_, or skipping_ when it is too long.
 */
#include "report/read/file_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace zym::report {

FileTail::~FileTail() { Close(); }

void FileTail::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Reads the bytes appended since the last call into chunk_ (at most
// kChunk); false when there are none.
bool FileTail::ReadAppended(Result* result, const std::function<void()>& restarted) {
  Result& r = *result;
  struct stat atPath {};
  if (::stat(path_.c_str(), &atPath) != 0) return false;  // not there (yet, or between sessions)
  const bool replaced = fd_ >= 0 && (static_cast<uint64_t>(atPath.st_dev) != device_ ||
                                     static_cast<uint64_t>(atPath.st_ino) != inode_);
  if (replaced) {
    Close();
    // With nothing read yet, the caller holds nothing to discard, so the swap is not reported.
    r.restarted = offset_ > 0;
    offset_ = 0;
  }
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    // Identity comes from the descriptor, since the path may have changed hands after the stat
    // above.
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0) {
      Close();
      return false;
    }
    device_ = static_cast<uint64_t>(opened.st_dev);
    inode_ = static_cast<uint64_t>(opened.st_ino);
  }
  struct stat now {};
  if (::fstat(fd_, &now) != 0) return false;
  const uint64_t size = static_cast<uint64_t>(now.st_size);
  if (size < offset_) {
    // Cut shorter (truncated by a new session): start over.
    r.restarted = true;
    offset_ = 0;
  }
  // Runs before the size check, so a restart is reported even when the new file is still empty.
  if (r.restarted) {
    partial_.clear();
    skipping_ = false;
    if (restarted) restarted();
  }
  if (size == offset_) return false;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size - offset_, kChunk));
  chunk_.resize(want);
  const ssize_t got = ::pread(fd_, chunk_.data(), want, static_cast<off_t>(offset_));
  if (got <= 0) return false;
  chunk_.resize(static_cast<size_t>(got));
  offset_ += static_cast<uint64_t>(got);
  bytesRead_ += static_cast<uint64_t>(got);
  r.more = offset_ < size;
  return true;
}

FileTail::Result FileTail::PollBytes(const std::function<void(std::string_view)>& bytes,
                                     const std::function<void()>& restarted) {
  Result r;
  if (ReadAppended(&r, restarted)) bytes(chunk_);
  return r;
}

FileTail::Result FileTail::Poll(const std::function<void(std::string_view)>& line,
                                const std::function<void()>& restarted) {
  Result r;
  if (!ReadAppended(&r, restarted)) return r;

  std::string_view rest(chunk_);
  for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
    std::string_view piece = rest.substr(0, nl);
    // This piece is the tail of a line already counted when skipping began.
    if (skipping_) {
      skipping_ = false;
      continue;
    }
    if (!partial_.empty()) {
      partial_.append(piece);
      piece = partial_;
    }
    // Stripped after joining, so "\r" and "\n" split across two chunks still go together.
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (piece.size() > kMaxLine) {
      ++longLines_;
    } else {
      line(piece);
    }
    // Cleared only after the callback, because piece may point into partial_.
    partial_.clear();
  }
  if (!skipping_) {
    // With 60 KiB held and 10 KiB more, 70 KiB exceeds the limit, so memory stays bounded.
    if (partial_.size() + rest.size() > kMaxLine) {
      ++longLines_;
      partial_.clear();
      skipping_ = true;
    } else {
      partial_.append(rest);
    }
  }
  return r;
}

}  // namespace zym::report
