// What the live view shows of a capture folder the game is still writing:
// the last frames' times, the last frames' trees, the heaps, FPS and the
// custom values, fed by following the channel files. Everything is kept in
// rings of fixed size, so memory does not grow with the capture.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report/read/file_tail.h"

namespace zym::report {

class LiveModel {
 public:
  static constexpr size_t kFrames = 3600;   // the chart: a minute at 60 frames/s
  static constexpr size_t kTrees = 600;     // frames whose tree a click can show
  static constexpr size_t kPoints = 600;    // per value series
  static constexpr size_t kSeries = 64;     // value series at most
  static constexpr size_t kNames = 200000;  // node names at most
  static constexpr int kIdlePolls = 3;      // polls without growth that end the last block

  // key: of a capture written with keyed id maps (without it their names
  // show as "#id").
  explicit LiveModel(std::string dir, std::optional<std::string> key = std::nullopt);

  // Reads what was appended to the folder's files since the last call.
  // Returns whether anything new arrived.
  bool Poll();

  // The state as the page asks for it: what came after seq in session
  // (everything kept when session is not the current one).
  nlohmann::json State(uint32_t session, uint64_t seq) const;
  // One kept frame's tree, or null when it is no longer (or not yet) kept.
  nlohmann::json Frame(int32_t frame) const;
  // What was read, for the tests and the page's footer.
  nlohmann::json Stats() const;

  uint32_t session() const { return session_; }
  uint64_t framesSeen() const { return framesSeen_; }  // in this session
  // Keyed id-map entries passed over for want of the key.
  uint64_t keyedWithoutKey() const { return keyedWithoutKey_; }

 private:
  struct Line {
    int32_t parent;  // index in the frame's lines, -1 for a root
    uint32_t key, time, calls, heap;
  };
  struct FrameTree {
    int32_t frame = 0;
    std::vector<Line> lines;
  };
  struct FrameInfo {
    int32_t frame = 0;
    double ms = -1;    // frame time, when the graphics channel gave one
    uint64_t treeUs = 0;
    uint64_t seq = 0;
  };
  struct Point {
    int32_t frame;
    double value;
    uint64_t seq;
  };
  struct SeriesRing {
    std::string unit;
    std::deque<Point> points;
  };

  void NewSession();
  void FollowTree();
  void TreeLine(std::string_view line);
  void EndTreeBlock();
  void FinishFrame();
  void RecordLine(const std::string& file, std::string_view line);
  // An id map in either form, plain lines or keyed entries, as it grows.
  struct MapFollower {
    explicit MapFollower(std::string path) : tail(std::move(path)) {}
    FileTail tail;
    enum { kUnknown, kPlain, kKeyed } form = kUnknown;
    std::string pending;  // bytes not yet a whole line or entry
  };
  void FollowMap(MapFollower* map, std::unordered_map<uint32_t, std::string>* names);
  void NameLine(std::string_view line, std::unordered_map<uint32_t, std::string>* names);
  void AddPoint(const std::string& name, const std::string& unit, int32_t frame, double value);
  std::string NameOf(uint32_t key) const;
  bool IsLuaFunction(uint32_t key) const;

  std::string dir_;
  uint32_t session_ = 1;
  uint64_t seq_ = 0;
  uint64_t framesSeen_ = 0;
  uint64_t badLines_ = 0;
  uint64_t keyedWithoutKey_ = 0;
  uint64_t polls_ = 0;

  std::string treeFile_;  // cpu.txt, else the newest ".lp"
  std::unique_ptr<FileTail> tree_;
  std::map<std::string, std::unique_ptr<FileTail>> records_;  // by file name
  std::optional<std::string> key_;
  MapFollower nodeMap_, valueMap_;
  uint64_t retiredBytes_ = 0;  // read by tree followers since replaced
  uint64_t lastTreeOffset_ = 0;
  int idlePolls_ = 0;

  std::unordered_map<uint32_t, std::string> names_, valueNames_;

  // The tree block being read, and the frame it belongs to (a frame may
  // write two blocks, one per thread context).
  bool inBlock_ = false;
  bool allCounters_ = false;
  FrameTree current_;
  std::vector<int32_t> depthStack_;  // per depth, the last line's index
  std::unordered_map<int32_t, double> pendingMs_;  // frame times seen before their tree

  std::deque<FrameInfo> frames_;
  std::deque<FrameTree> trees_;
  std::map<std::string, SeriesRing> series_;
  std::map<std::string, int32_t> recordFrames_;  // per record file, its current "#frame"
  uint32_t valueGroup_ = 0, valueId_ = 0;
};

}  // namespace zym::report
