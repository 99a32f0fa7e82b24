// The writers' line rules: depth-first lines, the negligible and empty leaf
// rules, naming each key once in the node id map, in both id-map forms.
#include "agent/calltree/tree_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "agent/calltree/name_keys.h"
#include "agent/calltree/profiling_record.h"
#include "agent/base/channels.h"
#include "agent/base/session.h"
#include "agent/control/session_control.h"
#include "agent/instrumentation/custom_samples.h"
#include "agent/platform/platform.h"
#include "testing/capture_files.h"

namespace zym {
namespace {

std::string Num(uint32_t v) { return std::to_string(v); }

class Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zym-writer");
    target_ = std::fopen(Path("target").c_str(), "wb");
    OpenIdMapFiles(Path("map").c_str(), Path("list").c_str());
  }
  void TearDown() override {
    std::fclose(target_);
    StopProfiler();
    // Process-wide: the next test's maps are plain again.
    SetIdMapKey(nullptr);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name + ".txt"; }
  std::string Read(const char* name) const { return testing::ReadFileBytes(Path(name)); }

  // A node under parent with its counters set in the live buffer.
  static CallNode* Node(CallNode* parent, uint64_t key, uint32_t kind, uint32_t micros, uint32_t calls = 1) {
    CallNode probe(key, kind, 0);
    CallNode* n = FindOrAddChild(parent, &probe, false);
    n->live->AddValue(micros);
    n->live->AddCount(calls);
    return n;
  }
  static std::string Line(int depth, const CallNode* n, uint32_t v, uint32_t c) {
    return std::to_string(depth) + "," + Num(n->NodeNumber()) + "," + Num(n->ShortKey()) + "," + Num(v) + "," + Num(c) +
           "\r\n";
  }
  void Block(const CallTree& tree, int frame, bool main = true) {
    WriteFrameBlock(tree, target_, frame, main, true, false);
  }

  std::string dir_;
  FILE* target_ = nullptr;
};

// The worked example: frame 42, the root and one custom sample of 250 us.
TEST_F(Writer, FrameBlockOfTheMainSampleTreeByteForByte) {
  Session().mainThreadId = platform::CurrentThreadId();
  ProfilingRecord* r = MainRecord();
  ASSERT_TRUE(EnterKeyName(77, "Player.Update"));
  CallTree& tree = r->sampleTree;
  tree.skipNegligibleLeaves = true;
  CallNode* sample = Node(tree.root, 77, kKindCustomSample, 250);
  Roll(tree.root, false);
  Block(tree, 42);

  EXPECT_EQ(Read("target"), "#42\r\n" + Line(0, tree.root, 0, 0) + Line(1, sample, 250, 1));
  EXPECT_EQ(Read("map"), "0,[Root]\r\n77,Player.Update\r\n");
  EXPECT_EQ(Read("list"), "77\r\n");
  // Cleared afterwards: the next frame starts from zero.
  EXPECT_EQ(sample->snapshot->value1, 0u);
  EXPECT_FALSE(sample->snapshot->touched);
}

TEST_F(Writer, LinesArePreOrderWithDepthsAndAscendingKeys) {
  CallTree tree;
  CallNode* a = Node(tree.root, 5, kKindRegion, 10);
  CallNode* b = Node(tree.root, 9, kKindRegion, 10);
  CallNode* d = Node(a, 2, kKindRegion, 20, 3);
  CallNode* c = Node(a, 1, kKindRegion, 30);
  Roll(tree.root, false);
  Block(tree, 3);
  EXPECT_EQ(Read("target"), "#3\r\n" + Line(0, tree.root, 0, 0) + Line(1, a, 10, 1) + Line(2, c, 30, 1) +
                                Line(2, d, 20, 3) + Line(1, b, 10, 1));
}

TEST_F(Writer, NegligibleAndEmptyLeafRules) {
  struct Case {
    bool skipNegligible;
    uint32_t treeType;
    uint32_t leafMicros;
    bool leafWritten;
  };
  const Case cases[] = {
      {true, 2, 99, false}, {true, 2, 100, true}, {false, 2, 0, true},
      {false, 3, 0, false}, {false, 3, 1, true},  {true, 3, 99, false},
  };
  int frame = 0;
  for (const Case& c : cases) {
    CallTree tree;
    tree.skipNegligibleLeaves = c.skipNegligible;
    tree.treeType = c.treeType;
    // The inner node has 10 us but children, so it is always written.
    CallNode* inner = Node(tree.root, 1, kKindRegion, 10);
    CallNode* leaf = Node(inner, 2, kKindRegion, c.leafMicros);
    Roll(tree.root, false);
    std::fflush(target_);
    const size_t before = Read("target").size();
    Block(tree, frame++);
    const std::string block = Read("target").substr(before);
    EXPECT_NE(block.find(Line(1, inner, 10, 1)), std::string::npos);
    EXPECT_EQ(block.find(Line(2, leaf, c.leafMicros, 1)) != std::string::npos, c.leafWritten)
        << c.skipNegligible << " " << c.treeType << " " << c.leafMicros;
  }
}

TEST_F(Writer, AnUntouchedRootWritesOnlyTheHeaderAndAKeyIsNamedOnce) {
  CallTree tree;
  CallNode* a = Node(tree.root, InternName("A"), kKindCustomSample, 500);
  Roll(tree.root, false);
  Block(tree, 0);
  Roll(tree.root, false);  // nothing recorded since
  Block(tree, 1);
  Node(tree.root, InternName("A"), kKindCustomSample, 600);
  CallNode* b = Node(tree.root, InternName("B"), kKindCustomSample, 700);
  Roll(tree.root, false);
  Block(tree, 2);
  // A second tree with the same key (as a later dump would write it).
  CallTree other;
  Node(other.root, InternName("A"), kKindCustomSample, 800);
  Roll(other.root, false);
  Block(other, 3);

  const std::string target = Read("target");
  EXPECT_NE(target.find("#0\r\n0,"), std::string::npos);
  EXPECT_NE(target.find("#1\r\n#2\r\n"), std::string::npos);
  const std::string ka = Num(a->ShortKey()), kb = Num(b->ShortKey());
  EXPECT_EQ(Read("map"), "0,[Root]\r\n" + ka + ",A\r\n" + kb + ",B\r\n");
  EXPECT_EQ(Read("list"), ka + "\r\n" + kb + "\r\n");
}

// Names go to whichever map is open when a key is first written: none are
// used up while no map is open, and a new map gets every name again.
TEST_F(Writer, KeysAreNamedIntoEachMapOpenWhenTheyAreWritten) {
  OpenIdMapFiles(nullptr, nullptr);
  CallTree tree;
  CallNode* a = Node(tree.root, InternName("A"), kKindCustomSample, 500);
  Roll(tree.root, false);
  Block(tree, 0);  // no map open
  OpenIdMapFiles(Path("map").c_str(), Path("list").c_str());
  Node(tree.root, InternName("A"), kKindCustomSample, 500);
  Roll(tree.root, false);
  Block(tree, 1);
  const std::string ka = Num(a->ShortKey());
  EXPECT_EQ(Read("map"), "0,[Root]\r\n" + ka + ",A\r\n");
  EXPECT_EQ(Read("list"), ka + "\r\n");
  OpenIdMapFiles(Path("map2").c_str(), Path("list2").c_str());
  Node(tree.root, InternName("A"), kKindCustomSample, 500);
  Roll(tree.root, false);
  Block(tree, 2);
  EXPECT_EQ(Read("map2"), "0,[Root]\r\n" + ka + ",A\r\n");
  EXPECT_EQ(Read("list2"), ka + "\r\n");
}

// A key replaced while the map is open does not change the map's form.
TEST_F(Writer, TheNodeMapKeepsTheFormOfItsHeader) {
  SetIdMapKey("first");
  OpenIdMapFiles(Path("keyed").c_str(), nullptr);
  SetIdMapKey("second");
  CallTree tree;
  Node(tree.root, InternName("A"), kKindCustomSample, 500);
  Roll(tree.root, false);
  Block(tree, 0);
  SetIdMapKey(nullptr);
  Node(tree.root, InternName("B"), kKindCustomSample, 500);
  Roll(tree.root, false);
  Block(tree, 1);
  const auto names = testing::IdsByName(testing::ReadIdMap(Read("keyed"), "first"));
  EXPECT_EQ(names.count("[Root]"), 1u);
  EXPECT_EQ(names.count("A"), 1u);
  EXPECT_EQ(names.count("B"), 1u);
}

TEST_F(Writer, KeyedFormWritesKeyedEntriesOnlyAndTheListStaysText) {
  SetIdMapKey("xy");
  OpenIdMapFiles(Path("map").c_str(), Path("list").c_str());
  // Runtime method names have no bound: far beyond any fixed name buffer.
  const std::string longName(3000, 'M');
  SetMethodNameFunction([](uint64_t, std::string* out) {
    *out = std::string(3000, 'M');
    return true;
  });
  CallTree tree;
  CallNode* m = Node(tree.root, 0x51, kKindMethod, 200);
  CallNode* s = Node(tree.root, InternName("S"), kKindCustomSample, 200);
  Roll(tree.root, false);
  Block(tree, 0, false);  // a non-main record: top-level names are marked
  SetMethodNameFunction(nullptr);

  auto keyed = [](uint32_t id, const std::string& name) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(char((id >> (8 * i)) & 0xFF));
    out.push_back(char(name.size() & 0xFF));
    out.push_back(char(name.size() >> 8));
    for (size_t i = 0; i < name.size(); ++i) out.push_back(char(name[i] ^ "xy"[i % 2]));
    return out;
  };
  const std::string expected = std::string("\x42\x01", 2) + keyed(0, "[Root]") +
                               keyed(m->ShortKey(), "[Thread] " + longName) + keyed(s->ShortKey(), "[Thread] S");
  EXPECT_EQ(Read("map"), expected);
  EXPECT_EQ(Read("list"), Num(s->ShortKey()) + "\r\n");
}

TEST_F(Writer, ThreadPrefixMarksOnlyTopLevelNamesOfOtherThreads) {
  CallTree tree;
  CallNode* top = Node(tree.root, InternName("Top"), kKindRegion, 200);
  CallNode* below = Node(top, InternName("Below"), kKindRegion, 200);
  Roll(tree.root, false);
  Block(tree, 0, false);
  EXPECT_EQ(Read("map"),
            "0,[Root]\r\n" + Num(top->ShortKey()) + ",[Thread] Top\r\n" + Num(below->ShortKey()) + ",Below\r\n");
}

TEST_F(Writer, WrapperMethodsAreCollectedOnlyWhenSkippingIsOn) {
  SetMethodNameFunction([](uint64_t method, std::string* out) {
    *out = method == 0x61 ? "(wrapper managed-to-native) X:Y" : "Game:Run";
    return true;
  });
  CallTree tree;
  CallNode* wrapper = Node(tree.root, 0x61, kKindMethod, 200);
  CallNode* plain = Node(tree.root, 0x62, kKindMethod, 200);
  CallNode* sample = Node(tree.root, InternName("(looks like one)"), kKindCustomSample, 200);
  CallNode* later = Node(tree.root, 0x1061, kKindRegion, 200);
  EnterKeyName(0x1061, "(region)");
  Roll(tree.root, false);
  WriteFrameBlock(tree, target_, 0, true, true, true);
  SetMethodNameFunction(nullptr);
  EXPECT_TRUE(IsWrapperKey(wrapper->ShortKey()));
  EXPECT_TRUE(IsWrapperKey(later->ShortKey()));  // any kind but custom samples
  EXPECT_FALSE(IsWrapperKey(plain->ShortKey()));
  EXPECT_FALSE(IsWrapperKey(sample->ShortKey()));

  CallTree off;
  CallNode* notCollected = Node(off.root, 0x71, kKindRegion, 200);
  EnterKeyName(0x71, "(off)");
  Roll(off.root, false);
  Block(off, 1);
  EXPECT_FALSE(IsWrapperKey(notCollected->ShortKey()));
}

TEST_F(Writer, AKeyWithoutANameIsNamedOnceItsNameIsKnown) {
  CallTree tree;
  CallNode* n = Node(tree.root, 0x99, kKindRegion, 200);
  Roll(tree.root, false);
  Block(tree, 0);
  EXPECT_EQ(Read("map"), "0,[Root]\r\n");
  EnterKeyName(0x99, "Late");
  Node(tree.root, 0x99, kKindRegion, 200);
  Roll(tree.root, false);
  Block(tree, 1);
  EXPECT_EQ(Read("map"), "0,[Root]\r\n" + Num(n->ShortKey()) + ",Late\r\n");
}

// Depths far beyond four digits are written whole, without recursion.
TEST_F(Writer, DeepTreesAreWrittenWithFullDepthFields) {
  CallTree tree;
  CallNode* n = tree.root;
  const int kDepth = 20000;
  for (int i = 1; i <= kDepth; ++i) n = Node(n, uint64_t(i), kKindRegion, 100);
  Roll(tree.root, false);
  Block(tree, 0);
  const auto lines = testing::CrlfLines(Read("target"));
  ASSERT_EQ(lines.size(), size_t(kDepth) + 2);
  EXPECT_EQ(lines.back(), "20000," + Num(n->NodeNumber()) + ",20000,100,1");
  EXPECT_EQ(lines[10001].substr(0, 6), "10000,");
}

TEST_F(Writer, ClosedStreamsAreSkipped) {
  StopProfiler();  // closes both id maps
  CallTree tree;
  Node(tree.root, InternName("A"), kKindCustomSample, 500);
  Roll(tree.root, false);
  WriteFrameBlock(tree, nullptr, 0, true, true, false);
  EXPECT_TRUE(tree.root->snapshot->touched);  // nothing done without a stream
  Block(tree, 0);
  EXPECT_EQ(testing::CrlfLines(Read("target")).size(), 3u);
  EXPECT_EQ(Read("map"), "");
}

}  // namespace
}  // namespace zym
