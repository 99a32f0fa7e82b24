// Where an export is written: the file at a path, or, for the path "-", the
// standard output the command was given.
#pragma once

#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace zym::report {

inline constexpr const char* kStandardOutput = "-";

class Output {
 public:
  Output(const std::string& path, FILE* standardOut);
  // False when the file cannot be opened (error says so).
  bool Opened(std::string* error) const;
  std::ostream& stream() { return *stream_; }
  // Flushes and closes; false with "cannot write PATH" when anything written
  // did not reach its place.
  bool Finish(std::string* error);

 private:
  class FileBuf : public std::streambuf {
   public:
    explicit FileBuf(FILE* f) : f_(f) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override { return std::fflush(f_) == 0 ? 0 : -1; }

   private:
    FILE* f_;
  };

  std::string path_;
  std::unique_ptr<FileBuf> buf_;
  std::unique_ptr<std::ostream> stream_;
};

}  // namespace zym::report
