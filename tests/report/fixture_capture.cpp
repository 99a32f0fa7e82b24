/*
 * Builds a small synthetic capture in memory, as file names mapped to bytes, and writes it to a
 * temporary folder on request. The constructor makes the per-frame files in one pass over the
 * frames, so they agree on frame numbers and on the slow frame 2, and then adds the id maps, plain
 * or keyed, and the Lua snapshots. Tests may change the files between construction and Write,
 * which stores whatever the map holds at that moment. Line lookup reads the same bytes in memory,
 * so it follows such changes too.
 */
#include "tests/report/fixture_capture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace zym::report::testing {
namespace {

// The ids are the short keys that kTree's rows carry in their third field, so a key added there
// needs a name here.
const std::vector<std::pair<uint32_t, std::string>> kNodeNames = {
    {0, "[Root]"}, {11, "PlayerLoop"}, {12, "Physics.Simulate"}, {13, "BehaviourUpdate"}, {14, "Camera.Render"},
    {15, "Drawing"}};

// depth, node number, short key, microseconds, calls
const std::vector<FixtureNode> kTree = {{0, 1000, 0, 0, 0},     {1, 1100, 11, 200, 1}, {2, 1200, 12, 3000, 1},
                                        {2, 1300, 13, 2000, 1}, {1, 1400, 14, 500, 1}, {2, 1500, 15, 4000, 2}};

std::string Crlf(const std::string& s) { return s + "\r\n"; }

}  // namespace

// Names go in unescaped, commas included, so only the first comma on a line separates the id from
// the name.
std::string FixtureCapture::PlainMap(const std::vector<std::pair<uint32_t, std::string>>& entries, const char* end) {
  std::string out;
  for (const auto& [id, name] : entries) out += std::to_string(id) + "," + name + end;
  return out;
}

// Layout: two header bytes, then for each entry the id in four bytes, the name's length in two,
// and the name XORed with the key. The key must not be empty, as it is the divisor of a modulo.
std::string FixtureCapture::KeyedMap(const std::string& key,
                                     const std::vector<std::pair<uint32_t, std::string>>& entries) {
  std::string out = "B\x01";
  for (const auto& [id, name] : entries) {
    // Lowest byte first: id 100001 is 0x186A1 and becomes A1 86 01 00.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((id >> (8 * i)) & 0xff);
    out += static_cast<char>(name.size() & 0xff);
    out += static_cast<char>(name.size() >> 8);
    // The key starts over with each name, so every entry can be decoded by itself.
    for (size_t i = 0; i < name.size(); ++i) out += static_cast<char>(name[i] ^ key[i % key.size()]);
  }
  return out;
}

FixtureCapture::FixtureCapture(int frames, std::optional<std::string> key) {
  // One switch for the maps that follow the key. The Lua name map below bypasses it and is plain
  // in both cases.
  auto map = [&](const std::vector<std::pair<uint32_t, std::string>>& entries) {
    return key ? KeyedMap(*key, entries) : PlainMap(entries);
  };
  std::string time, graphics, fps, cpu, values, hardware, gc, lu, lp;
  int64_t ms = 0;
  for (int f = 0; f < frames; ++f) {
    // Frame 2 is the slow one: 21 ms here and 5000 us more in Physics.Simulate below, so tests
    // have one known spike to look for.
    const int frameMs = f == 2 ? 21 : 16;
    // Time counts from frame 0, so the first four frames stand at 0, 16, 37 and 53.
    if (f > 0) ms += frameMs;
    time += Crlf(std::to_string(f) + "," + (f == 0 ? "0" : "") + "." + std::to_string(ms));
    // Frame 0 gets no block, so graphics.txt holds no frame time for it.
    if (f > 0) graphics += Crlf("#" + std::to_string(f)) + Crlf("1,208,0,0") + Crlf("2,209,0," + std::to_string(frameMs));
    // The first block comes at frame 30, so a shorter capture has an empty fps.txt.
    if (f > 0 && f % 30 == 0) fps += Crlf("#" + std::to_string(f)) + Crlf("1,100,0,60");
    cpu += Crlf("#" + std::to_string(f));
    for (const FixtureNode& n : kTree) {
      const uint32_t us = n.key == 12 && f == 2 ? n.us + 5000 : n.us;
      cpu += Crlf(std::to_string(n.depth) + "," + std::to_string(n.node) + "," + std::to_string(n.key) + "," +
                  std::to_string(us) + "," + std::to_string(n.calls));
    }
    values += Crlf("#" + std::to_string(f)) + Crlf("1,501,0,0") + Crlf("2,511,0," + std::to_string(20 + f)) +
              Crlf("1,505,0,0") + Crlf("2,515,0,0") + Crlf("3,100001,0,1500") + Crlf("3,100002,0,-2250") +
              Crlf("3,100003,0,0");
    // These lines end in a bare LF, unlike most of the files, so a reader has to accept both
    // endings.
    hardware += "#" + std::to_string(f) + "\n1,2,0\n2,7,0," + std::to_string(3000 + f) + ".50\n";
    gc += Crlf("#" + std::to_string(f)) + Crlf("0,2000,0,0,0") + Crlf("1,2100,13,4096,2");
    if (f % 30 == 0) lu += "#" + std::to_string(f) + "\r\n1,1100,0," + std::to_string(512 + f) + "\n";
    // As the agent's Lua call tree holds them: a Lua function's time in
    // the sixth field, its heap growth in the fourth; a marker's or
    // sample's time in the fourth, and in the sixth the time up to the
    // Lua call inside it.
    lp += Crlf("#" + std::to_string(f)) + Crlf("0,3000,0,0,0,0,0") + Crlf("1,3100,21,8,2,700,0") +
          Crlf("1,3400,14,300,1,50,0") + Crlf("2,3410,22,1,1,400,0") + Crlf("2,3500,15,2000,1,0,0") +
          Crlf("1,3300,13,150,1,0,0");
  }
  files["time.txt"] = time;
  files["graphics.txt"] = graphics;
  files["fps.txt"] = fps;
  files["memory.txt"] = "";
  files["cpu.txt"] = cpu;
  // The two Lua functions are added to a copy, which leaves the shared table as it is. Their ids
  // 21 and 22 occur only in the Lua call tree.
  files["node_idmap.txt"] = map([] {
    auto names = kNodeNames;
    names.push_back({21, "update@game.lua:10"});
    names.push_back({22, "draw@game.lua:30"});
    return names;
  }());
  files["sample_ids.txt"] = Crlf("13");
  files["values.txt"] = values;
  files["values_idmap.txt"] = map({{501, "Int"}, {505, "Vector"}, {100001, "x"}, {100002, "y"}, {100003, "z"},
                                   {600001, "Object"}, {511, "enemies.alive"}, {515, "player.position"}});
  files["frame_idmap.txt"] = map({{0, "Root"}, {100, "FPS"}, {101, "MonoHeap"}, {102, "monoHeap.used"},
                                  {103, "monoHeap.unused"}, {208, "FrameTime"}, {209, "frametime"}});
  std::vector<std::pair<uint32_t, std::string>> hw = {{0, "Root,Root,,,,,,,,,"}, {2, "Memory,Memory,,,,,,,,,"},
                                                      {7, "windows.memory.workingset,windows.memory.workingset,,,,,,,,,"}};
  files["hardware_idmap.txt"] = key ? KeyedMap(*key, hw) : PlainMap(hw, "\n");
  files["hardware.txt"] = hardware;
  files["gc.txt"] = gc;
  // The one census block belongs to the last frame, so frames must be at least 1. The second type
  // name holds a comma of its own, so a row cannot simply be split at every comma.
  files["census.txt"] = Crlf("#" + std::to_string(frames - 1)) + Crlf("2100,System.String,4096,2") +
                        Crlf("2100,Dictionary`2[[System.Int32, mscorlib]],640,1");
  files["lua_type_idmap.txt"] = map({{0, "Root"}, {1100, "Memory"}, {2000, "key"}, {100, "unused0"}, {101, "table"},
                                     {102, "function"}, {103, "unused3"}, {104, "thread"}, {105, "userdata"}});
  files["lua_name_idmap.txt"] = PlainMap({{2001, "[registry]"}, {2002, "[2]"}, {2003, "leak"}, {2004, "[1]"},
                                          {2005, "[2]"}, {2006, "[3]"}, {2007, "cb"}, {2008, "[metatable]"}});
  // Two detailed snapshots: registry 10 holds globals 20; the second adds
  // three tables in globals.leak (30) and a function under globals.cb.
  files["game.lo"] = Crlf("#1") + Crlf("1,101,0,0") + Crlf("2,10,0,1") + Crlf("2,20,0,1") + Crlf("1,102,0,0") +
                     Crlf("1,104,0,0") + Crlf("1,105,0,0") + Crlf("2,50,0,1") + Crlf("#3") + Crlf("1,101,0,0") +
                     Crlf("2,10,0,1") + Crlf("2,20,0,1") + Crlf("2,30,0,1") + Crlf("2,31,0,1") + Crlf("2,32,0,1") +
                     Crlf("2,33,0,1") + Crlf("1,102,0,0") + Crlf("2,40,0,1") + Crlf("1,104,0,0") + Crlf("1,105,0,0") +
                     Crlf("2,50,0,1");
  // Each row gives an object, its holder and the id of the name it is held under: 30,20,2003 is
  // object 30, held by 20 as "leak".
  files["game.lr"] = Crlf("#1") + Crlf("10,0,2001") + Crlf("20,10,2002") + Crlf("50,20,2008") + Crlf("#3") +
                     Crlf("10,0,2001") + Crlf("20,10,2002") + Crlf("30,20,2003") + Crlf("31,30,2004") +
                     Crlf("32,30,2005") + Crlf("33,30,2006") + Crlf("40,20,2007") + Crlf("50,20,2008");
  files["game.ln"] = Crlf("#1") + Crlf("#3") + Crlf("1,20,0,0") + Crlf("2,50,0,1");
  files["game.lu"] = lu;
  files["game.lc"] = "";
  // Only the JPEG start and end markers around zero bytes, with no picture that could be decoded.
  files["shot_2.jpg"] = std::string("\xff\xd8\xff\xe0", 4) + std::string(32, '\0') + "\xff\xd9";
  // Kept out of the files map, so Write does not store it unless a test adds it under a name.
  luaTree = lp;
}

std::string FixtureCapture::Write() const {
  // A writable array, because mkdtemp replaces the X's in place. Every call makes a new folder,
  // which the caller has to delete.
  char pattern[] = "/tmp/zym_report_fixture_XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) throw std::runtime_error("mkdtemp failed");
  for (const auto& [name, bytes] : files) {
    // Binary mode keeps the CR LF pairs and the keyed maps byte for byte.
    std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
    out << bytes;
  }
  // dir points into the local array, and the conversion to std::string copies the path before that
  // array is gone.
  return dir;
}

// Gives the 1-based number of the first line equal to text as a whole, or -1 if there is none. An
// unknown file name throws from at().
int FixtureCapture::LineOf(const std::string& file, const std::string& text) const {
  const std::string& bytes = files.at(file);
  int line = 1;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    // A last line without a newline still counts, and at then moves past the end and stops the
    // loop.
    if (end == std::string::npos) end = bytes.size();
    std::string l = bytes.substr(at, end - at);
    // The CR is dropped so that callers can pass the text without knowing the file's line ending.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l == text) return line;
    ++line;
    at = end + 1;
  }
  return -1;
}

}  // namespace zym::report::testing
