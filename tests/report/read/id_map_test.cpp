// The id maps in both forms: names read back, a wrong key told from a
// damaged map, and each kind of damage reported with where it is.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "report/read/id_map.h"
#include "tests/report/fixture_capture.h"

namespace zym::report {
namespace {

using testing::FixtureCapture;

// Writes each form and each kind of damage to one file, reads it back with ReadIdMap and checks
// what the map and the problem list say. A row with an empty problem expects a clean read and its
// names found; the other rows expect the first problem to start with the given text. In the last
// row the two start bytes and entry 1 (six bytes, then a six-byte name) put entry 2 at byte 14,
// and a cut at byte 30 falls inside its name.
TEST(ReportIdMap, BothFormsAWrongKeyAndDamage) {
  const std::string dir = std::filesystem::temp_directory_path() / ("zym_id_map_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<std::pair<uint32_t, std::string>> entries = {{0, "[Root]"}, {7, "Camera.Render"}, {9, "Ünïcode"}};
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> key;
    bool keyed, wrongKey;
    const char* problem;  // the first problem starts with this; "" for none
  } cases[] = {
      {"plain", FixtureCapture::PlainMap(entries), std::nullopt, false, false, ""},
      {"keyed with its key", FixtureCapture::KeyedMap("k3y", entries), "k3y", true, false, ""},
      {"keyed with a wrong key", FixtureCapture::KeyedMap("k3y", entries), "nope", true, true,
       "node_idmap.txt: id 0 "},
      {"keyed without a key", FixtureCapture::KeyedMap("k3y", entries), std::nullopt, true, false,
       "node_idmap.txt: keyed id map: give its key with --key"},
      {"an id named twice", FixtureCapture::PlainMap(entries) + "7,Drawing\r\n", std::nullopt, false, false,
       "node_idmap.txt:4: id 7 named twice"},
      {"a keyed entry cut short", FixtureCapture::KeyedMap("k3y", entries).substr(0, 30), "k3y", true, false,
       "node_idmap.txt: entry 2 (id 7) at byte 14 is truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/node_idmap.txt";
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the reader opens the file.
    std::ofstream(path, std::ios::binary) << c.bytes;
    IdMapOptions o;
    o.key = c.key;
    o.anchors = {{0, "[Root]"}};
    Problems problems;
    const IdMap map = ReadIdMap(path, "node_idmap.txt", o, &problems);
    EXPECT_TRUE(map.present);
    EXPECT_EQ(map.keyed, c.keyed);
    EXPECT_EQ(map.wrongKey, c.wrongKey);
    if (std::string(c.problem).empty()) {
      EXPECT_TRUE(problems.empty()) << problems.Lines()[0];
      ASSERT_NE(map.Find(9), nullptr);
      EXPECT_EQ(*map.Find(9), "Ünïcode");
      // Id 8 is in no entry, so the fallback is its number.
      EXPECT_EQ(map.NameOr(8), "#8");
    } else {
      ASSERT_FALSE(problems.empty());
      // rfind from position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(problems.Lines()[0].rfind(c.problem, 0), 0u) << problems.Lines()[0];
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zym::report
