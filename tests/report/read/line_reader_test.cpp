// The line reader: lines across its buffer's ends, an overlong line, a
// last line without its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "report/read/line_reader.h"
#include "tests/report/fixture_capture.h"

namespace zym::report {
namespace {

// Writes 200,000 numbered lines, one line ten characters over the limit and two short ones, then
// checks that the reader returns them in order with the right flags and count.
TEST(ReportLineReader, LinesAcrossBufferEndsAndOverlongLines) {
  const std::string path = testing::FixtureCapture().Write() + "/lines.txt";
  {
    // The inner scope closes the stream, so everything is flushed before the reader opens the
    // path.
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 200000; ++i) out << i << ",some text to cross buffer ends\r\n";
    out << std::string(LineReader::kMaxLine + 10, 'x') << "\r\n" << "after\r\n" << "last";
  }
  LineReader r;
  std::string error;
  ASSERT_TRUE(r.Open(path, &error));
  std::string_view line;
  for (int i = 0; i < 200000; ++i) {
    ASSERT_TRUE(r.Next(&line));
    ASSERT_EQ(line, std::to_string(i) + ",some text to cross buffer ends");
    ASSERT_TRUE(r.hadCr());
  }
  ASSERT_TRUE(r.Next(&line));
  EXPECT_TRUE(r.tooLong());
  ASSERT_TRUE(r.Next(&line));
  EXPECT_EQ(line, "after");
  EXPECT_FALSE(r.tooLong());
  ASSERT_TRUE(r.Next(&line));
  EXPECT_EQ(line, "last");
  EXPECT_TRUE(r.unterminated());
  EXPECT_FALSE(r.Next(&line));
  // 200,000 numbered lines, the overlong one, "after" and "last": an overlong line counts once and
  // the failed Next adds nothing.
  EXPECT_EQ(r.lineNumber(), 200003u);
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
}  // namespace
}  // namespace zym::report
