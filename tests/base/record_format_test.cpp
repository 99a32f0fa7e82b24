/*
 * Pins down the bytes of the agent's records: id map entries in plain and keyed form, the engine
 * statistics map, frame headers and the conversion of ticks to microseconds. The id map form
 * follows a key held in the session, so SetIdMapKey affects later entries until it is called with
 * null or empty text.
 */
#include "agent/base/record_format.h"

#include <gtest/gtest.h>

#include "agent/control/frame_end.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"

namespace zym {
namespace {

std::string Entry(uint32_t id, std::string_view name) {
  std::string out;
  AppendIdMapEntry(out, id, name);
  return out;
}

TEST(IdMapEntry, PlainFormIsIdCommaNameCrlf) {
  EXPECT_EQ(Entry(100, "FPS"), "100,FPS\r\n");
  EXPECT_EQ(Entry(4294967295u, "a,b"), "4294967295,a,b\r\n");
}

TEST(IdMapEntry, KeyedFormScramblesWithTheKeyRepeating) {
  SetIdMapKey("ab");
  // Id 100 as four little-endian bytes, the length 3 as two, then the name XORed with the key,
  // whose third byte is 'a' again. The explicit size 6 keeps the zero bytes in the string.
  const std::string expected = std::string("\x64\x00\x00\x00\x03\x00", 6) + char('F' ^ 'a') + char('P' ^ 'b') +
                               char('S' ^ 'a');
  EXPECT_EQ(Entry(100, "FPS"), expected);
  std::string header;
  AppendIdMapHeader(header);
  EXPECT_EQ(header, std::string("\x42\x01", 2));
}

TEST(IdMapEntry, KeyedLengthFieldNeverWraps) {
  SetIdMapKey("k");
  // The length field has 16 bits: 70000 would wrap to 4464, so the name is cut to 65535 bytes
  // instead.
  const std::string name(70000, 'x');
  const std::string out = Entry(7, name);
  ASSERT_EQ(out.size(), 4u + 2u + 65535u);
  EXPECT_EQ(uint8_t(out[4]), 0xFF);
  EXPECT_EQ(uint8_t(out[5]), 0xFF);
}

// A name holding CR/LF forges no entry of its own in either form.
TEST(IdMapEntry, CrAndLfInsideANameAreWrittenAsSpaces) {
  EXPECT_EQ(Entry(7, "hp\r\n2,1,0,5"), "7,hp  2,1,0,5\r\n");
  EXPECT_EQ(Entry(8, "\n\r"), "8,  \r\n");
  SetIdMapKey("k");
  const std::string keyed = Entry(7, "a\nb");
  // The line feed becomes one space before the XOR, so the length stays 3.
  ASSERT_EQ(keyed.size(), 4u + 2u + 3u);
  EXPECT_EQ(keyed.substr(6), (std::string{char('a' ^ 'k'), char(' ' ^ 'k'), char('b' ^ 'k')}));
  // Back to the plain form for whatever runs next in this process.
  SetIdMapKey(nullptr);
}

TEST(IdMapKey, NullOrEmptyTextLeavesMapsPlain) {
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    // A real key first, so that the null or empty text has something to clear.
    SetIdMapKey("secret");
    SetIdMapKey(text);
    EXPECT_FALSE(Session().hasIdMapKey);
    std::string header;
    AppendIdMapHeader(header);
    EXPECT_TRUE(header.empty());
    EXPECT_EQ(Entry(1, "x"), "1,x\r\n");
  }
}

TEST(EngineStatsIdMap, PlainMapIsTheFixedText) {
  EXPECT_EQ(EngineStatsIdMap(),
            "0,Root\r\n100,FPS\r\n101,MonoHeap\r\n102,monoHeap.used\r\n103,monoHeap.unused\r\n104,GFXDriverMemory\r\n"
            "200,DrawCall\r\n201,Opaque\r\n202,Transparent\r\n203,Triangles\r\n204,Opaque\r\n205,Transparent\r\n"
            "206,GPUTime\r\n207,gpu.time\r\n208,FrameTime\r\n209,frametime\r\n210,Batch\r\n211,batch.normal\r\n"
            "212,batch.ui\r\n");
}

TEST(FrameHeader, SignedFrameIndex) {
  std::string out;
  AppendFrameHeader(out, 12);
  AppendFrameHeader(out, -1);
  EXPECT_EQ(out, "#12\r\n#-1\r\n");
}

TEST(TicksToMicros, TruncatesWithoutOverflowOnLongRuns) {
  // 2999 × 1000000 / 3000 is 999666.67, cut to 999666.
  EXPECT_EQ(TicksToMicros(2999, 3000), 999666);
  EXPECT_EQ(TicksToMicros(-1, 1000000), -1);
  // Ten hours on a 3 GHz counter: the plain product would overflow 64 bits.
  const int64_t frequency = 3000000000LL;
  const int64_t ticks = 36000LL * frequency + 123;
  // The 123 extra ticks are 0.041 microseconds and vanish; the plain product would be about
  // 1.08e20, against a limit near 9.2e18.
  EXPECT_EQ(TicksToMicros(ticks, frequency), 36000LL * 1000000 + 0);
  EXPECT_EQ(TicksToMicros(frequency / 2, frequency), 500000);
}

}  // namespace
}  // namespace zym
