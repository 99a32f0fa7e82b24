/*
 * Gives the exporters one stream over either a file or a FILE they are handed, to be used in the
 * order construct, Opened, write, Finish.
 */
#include "report/export/output.h"

namespace zym::report {

Output::Output(const std::string& path, FILE* standardOut) : path_(path) {
  if (path == kStandardOutput) {
    buf_ = std::make_unique<FileBuf>(standardOut);
    stream_ = std::make_unique<std::ostream>(buf_.get());
  } else {
    stream_ = std::make_unique<std::ofstream>(path, std::ios::binary);
  }
}

bool Output::Opened(std::string* error) const {
  if (*stream_) return true;
  *error = "cannot write " + path_;
  return false;
}

bool Output::Finish(std::string* error) {
  stream_->flush();
  // Closing can still fail on the last bytes, so the stream is tested after it; standard output is
  // flushed but left open.
  if (auto* file = dynamic_cast<std::ofstream*>(stream_.get())) file->close();
  if (*stream_) return true;
  *error = "cannot write " + (path_ == kStandardOutput ? std::string("to standard output") : path_);
  return false;
}

Output::FileBuf::int_type Output::FileBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  return std::fputc(traits_type::to_char_type(c), f_) == EOF ? traits_type::eof() : c;
}

std::streamsize Output::FileBuf::xsputn(const char* s, std::streamsize n) {
  // A short count makes the ostream set badbit, which Finish then reports.
  return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), f_));
}

}  // namespace zym::report
