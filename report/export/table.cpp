#include "report/export/table.h"

#include <charconv>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "report/analyze/compare_paths.h"
#include "report/export/json_text.h"
#include "report/export/output.h"
#include "include/zym_records.h"

namespace zym::report {
namespace {

// Buffered CSV output with RFC 4180 quoting: rows are built in one buffer
// while a thread of its own writes the previous one to the file.
class CsvOut {
 public:
  explicit CsvOut(FILE* f) : f_(f), buffer_(kBytes), spare_(kBytes), writer_([this] { WriteLoop(); }) {}
  ~CsvOut() {
    Flush();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    writer_.join();
  }
  static void AppendQuoted(std::string* out, const std::string& text) {
    *out += '"';
    for (char c : text) {
      if (c == '"') *out += '"';
      *out += c;
    }
    *out += '"';
  }
  void Quoted(const std::string& text) {
    std::string q;
    AppendQuoted(&q, text);
    Raw(q);
  }
  void Raw(std::string_view text) {
    while (text.size() > kBytes - at_) {
      const size_t n = kBytes - at_;
      std::memcpy(buffer_.data() + at_, text.data(), n);
      at_ = kBytes;
      text.remove_prefix(n);
      Flush();
    }
    std::memcpy(buffer_.data() + at_, text.data(), text.size());
    at_ += text.size();
  }
  void Raw(char c) {
    if (at_ == kBytes) Flush();
    buffer_[at_++] = c;
  }
  void Int(int64_t v) {
    if (kBytes - at_ < 24) Flush();
    auto [p, ec] = std::to_chars(buffer_.data() + at_, buffer_.data() + kBytes, v);
    at_ = static_cast<size_t>(p - buffer_.data());
  }
  void Real(double v) {
    if (kBytes - at_ < 32) Flush();
    auto [p, ec] = std::to_chars(buffer_.data() + at_, buffer_.data() + kBytes, v);
    at_ = static_cast<size_t>(p - buffer_.data());
  }
  void EndRow() { Raw('\n'); }
  // Hands a block of whole rows to the writing thread as it is, after what
  // is buffered: no copy. block comes back empty, for reuse.
  void Hand(std::string* block) {
    Flush();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    if (block->empty()) return;
    std::swap(*block, handed_);
    block->clear();
    pendingHanded_ = true;
    pending_ = handed_.size();
    wake_.notify_all();
  }
  // Hands the buffer to the writing thread once it has written the last.
  void Flush() {
    if (at_ == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    std::swap(buffer_, spare_);
    pendingHanded_ = false;
    pending_ = at_;
    at_ = 0;
    wake_.notify_all();
  }
  // Every byte handed over is written (or failed).
  bool Finish() {
    Flush();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    return !failed_;
  }

 private:
  static constexpr size_t kBytes = 1 << 20;
  void WriteLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return pending_ != 0 || stop_; });
      if (pending_ == 0) return;
      const size_t n = pending_;
      const char* data = pendingHanded_ ? handed_.data() : spare_.data();
      lock.unlock();
      const bool ok = std::fwrite(data, 1, n, f_) == n;
      lock.lock();
      if (!ok) failed_ = true;
      pending_ = 0;
      done_.notify_all();
    }
  }
  FILE* f_;
  std::vector<char> buffer_, spare_;  // spare_ or handed_ belongs to the writer while pending_ != 0
  std::string handed_;
  bool pendingHanded_ = false;
  size_t at_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  size_t pending_ = 0;
  bool stop_ = false, failed_ = false;
  std::thread writer_;
};

bool IsFolder(const std::string& dir) {
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec);
}

// Rows formatted as CSV, handed to the writer.
using Batch = std::string;

// A path as the formatting threads write it: its parent, and its name
// with quotes doubled. The path's text is written by walking to the root,
// so each is kept once whatever its depth.
struct PathNode {
  const PathNode* parent;
  std::string depth;  // ",depth,"
  std::string name;   // quotes doubled, unquoted
  uint64_t bytes;     // of the path's text

  // ",depth,"path","name"," onto out; chain is scratch.
  void AppendMiddle(std::string* out, std::vector<const PathNode*>* chain) const {
    *out += depth;
    *out += '"';
    chain->clear();
    for (const PathNode* n = this; n != nullptr; n = n->parent) chain->push_back(n);
    for (size_t i = chain->size(); i-- > 0;) {
      *out += (*chain)[i]->name;
      if (i > 0) *out += '/';
    }
    *out += "\",\"";
    *out += name;
    *out += "\",";
  }
};

// Rows a capture's reader gathered, to be formatted on another thread.
struct RowChunk {
  struct Row {
    const PathNode* path;
    uint64_t exclusive, inclusive, calls;
  };
  std::vector<Row> rows;
  std::vector<std::pair<int32_t, uint32_t>> frames;  // frame, how many of the rows are its
  uint64_t pathBytes = 0;                             // of the rows' paths
  // A chunk is handed on at this many rows, or paths this long (deep
  // trees: the text, not the rows, is what takes the memory).
  static constexpr size_t kRows = 32768;
  static constexpr uint64_t kPathBytes = 1 << 20;
};

// The threads that format chunks: at most one per core runs at once, and
// written batches come back for reuse rather than being freed and faulted
// in again.
class Formatters {
 public:
  Formatters() : free_(std::max(1u, std::thread::hardware_concurrency())) {}

  std::future<Batch> Format(const std::string* capture, RowChunk chunk) {
    return std::async(std::launch::async, [this, capture, c = std::move(chunk)] {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return free_ > 0; });
        --free_;
      }
      Batch b = Take();
      FormatRows(*capture, c, &b);
      std::lock_guard<std::mutex> lock(mutex_);
      ++free_;
      changed_.notify_one();
      return b;
    });
  }
  void Give(Batch* b) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.size() < kSpare) {
      b->clear();
      spare_.push_back(std::move(*b));
    }
    *b = Batch();
  }

 private:
  static constexpr size_t kSpare = 16;
  Batch Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return Batch();
    Batch b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  static void FormatRows(const std::string& capture, const RowChunk& c, Batch* out) {
    out->reserve(c.rows.size() * 96);
    char number[24];
    auto append = [&](uint64_t v) {
      auto [p, ec] = std::to_chars(number, number + sizeof number, v);
      out->append(number, static_cast<size_t>(p - number));
    };
    std::string prefix;  // capture,frame
    std::vector<const PathNode*> chain;
    size_t at = 0;
    for (const auto& [frame, count] : c.frames) {
      prefix = capture;
      auto [p, ec] = std::to_chars(number, number + sizeof number, frame);
      prefix.append(number, static_cast<size_t>(p - number));
      for (uint32_t i = 0; i < count; ++i, ++at) {
        const RowChunk::Row& r = c.rows[at];
        *out += prefix;
        r.path->AppendMiddle(out, &chain);
        append(r.exclusive);
        *out += ',';
        append(r.inclusive);
        *out += ',';
        append(r.calls);
        *out += '\n';
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned free_;
  std::vector<Batch> spare_;
};

// One capture's batches in the order of its rows, each still being
// formatted perhaps. The reader waits when a few are queued, so memory
// stays bounded however many captures there are; neither side spins.
class BatchQueue {
 public:
  static constexpr size_t kBatches = 8;
  void Push(std::future<Batch> b) {
    std::unique_lock<std::mutex> lock(mutex_);
    roomy_.wait(lock, [&] { return queue_.size() < kBatches; });
    queue_.push_back(std::move(b));
    ready_.notify_one();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  bool Pop(Batch* b) {
    std::future<Batch> next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return false;
      next = std::move(queue_.front());
      queue_.pop_front();
      roomy_.notify_one();
    }
    *b = next.get();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_, roomy_;
  std::deque<std::future<Batch>> queue_;
  bool closed_ = false;
};

// Captures read at once: the one being written and those after it.
constexpr size_t kReadAheadCaptures = 3;

// One capture's node table being read: a thread of its own turns the tree
// into chunks of rows, formatted by the formatters, which the writer takes
// in order.
struct NodeReading {
  explicit NodeReading(Formatters* f) : formatters(f) {}
  std::string dir;
  // What the formatting threads read: the capture's quoted name, and the
  // paths (a deque: they stay put while more are added). Declared before
  // the queue, so that they outlive any chunk in it.
  std::string capture;
  std::deque<PathNode> nodes;
  std::vector<uint32_t> missing_;
  BatchQueue queue;
  Formatters* formatters;
  std::thread thread;
  std::vector<std::string> notes;
  bool gaveFrames = false;
  uint64_t rows = 0;

  void Read(const TableOptions& o) {
    Run(o);
    queue.Close();
  }

 private:
  // The path's node, made with its parents' the first time it is met.
  const PathNode* NodeOf(const std::vector<PathInfo>& paths, uint32_t path, std::vector<const PathNode*>* nodeOf) {
    if (nodeOf->size() < paths.size()) nodeOf->resize(paths.size(), nullptr);
    // The path and those of its ancestors without a node yet, made from the
    // top (the filters may have left them out of every row so far).
    missing_.clear();
    for (uint32_t p = path; p != PathInfo::kNoParent && (*nodeOf)[p] == nullptr; p = paths[p].parent) missing_.push_back(p);
    for (size_t i = missing_.size(); i-- > 0;) {
      const PathInfo& p = paths[missing_[i]];
      std::string quoted;
      CsvOut::AppendQuoted(&quoted, p.name);
      const PathNode* parent = p.parent == PathInfo::kNoParent ? nullptr : (*nodeOf)[p.parent];
      std::string name = quoted.substr(1, quoted.size() - 2);
      const uint64_t bytes = (parent != nullptr ? parent->bytes + 1 : 0) + name.size();
      nodes.push_back({parent, "," + std::to_string(p.depth) + ",", std::move(name), bytes});
      (*nodeOf)[missing_[i]] = &nodes.back();
    }
    return (*nodeOf)[path];
  }

  void Run(const TableOptions& o) {
    if (!IsFolder(dir)) {
      notes.push_back(dir + ": not a capture folder, left out");
      return;
    }
    const std::string tree = MainTreeFile(dir);
    if (tree.empty()) {
      notes.push_back(dir + ": no call tree (no cpu.txt, no Lua .lp file), left out");
      return;
    }
    // The whole folder is checked beside, as check would: the table reads
    // only its tree and names.
    std::future<Problems> check = std::async(std::launch::async, CheckCapture, dir, o.capture);
    Problems problems;
    const IdMap names = ReadNodeNames(dir, o.capture, &problems);
    if (names.keyed && (names.names.empty() || names.wrongKey)) {
      notes.push_back(dir + ": keyed id maps that cannot be read (" +
                      std::string(o.capture.key ? "wrong --key" : "give its --key") + "), left out");
      return;
    }
    CsvOut::AppendQuoted(&capture, dir);
    capture += ',';
    std::vector<const PathNode*> nodeOf;  // by path
    PathReader reader(names, o.filters);
    RowChunk chunk;
    reader.Read(
        dir + "/" + tree, tree,
        [&](int32_t frame, const std::vector<PathFrame>& nodes) {
          auto handOn = [&] {
            queue.Push(formatters->Format(&capture, std::move(chunk)));
            chunk = RowChunk();
            chunk.rows.reserve(RowChunk::kRows + 1024);
          };
          uint32_t ofFrame = 0;  // rows of this frame in the chunk
          for (const PathFrame& f : nodes) {
            const PathNode* node = NodeOf(reader.paths(), f.path, &nodeOf);
            chunk.rows.push_back({node, f.exclusive, f.inclusive, f.calls});
            chunk.pathBytes += node->bytes;
            ++ofFrame;
            if (chunk.pathBytes >= RowChunk::kPathBytes) {
              chunk.frames.emplace_back(frame, ofFrame);
              ofFrame = 0;
              handOn();
            }
          }
          if (ofFrame > 0) chunk.frames.emplace_back(frame, ofFrame);
          rows += nodes.size();
          if (chunk.rows.size() >= RowChunk::kRows) handOn();
        },
        nullptr);
    if (!chunk.rows.empty()) queue.Push(formatters->Format(&capture, std::move(chunk)));
    gaveFrames = reader.framesRead() > 0;
    const Problems found = check.get();
    if (!found.empty()) {
      notes.push_back(dir + ": " + Counted(found.count(), "problem") + " (zym-report check " + dir +
                      "); lines that could not be read are left out");
    }
  }
};

// Writes one capture's rows as its reader hands them on.
void WriteNodeRows(NodeReading* reading, CsvOut* csv) {
  Batch b;
  while (reading->queue.Pop(&b)) {
    csv->Hand(&b);
    reading->formatters->Give(&b);
  }
}

void NodeTable(const std::vector<std::string>& dirs, const TableOptions& o, CsvOut* csv, TableResult* r) {
  Formatters formatters;
  std::vector<std::unique_ptr<NodeReading>> readings;
  for (const std::string& dir : dirs) {
    readings.push_back(std::make_unique<NodeReading>(&formatters));
    readings.back()->dir = dir;
  }
  size_t started = 0;
  for (size_t i = 0; i < readings.size(); ++i) {
    for (; started < readings.size() && started < i + kReadAheadCaptures; ++started) {
      NodeReading* next = readings[started].get();
      next->thread = std::thread([next, &o] { next->Read(o); });
    }
    NodeReading& reading = *readings[i];
    WriteNodeRows(&reading, csv);
    reading.thread.join();
    r->rows += reading.rows;
    r->notes.insert(r->notes.end(), reading.notes.begin(), reading.notes.end());
    if (reading.gaveFrames) {
      ++r->captures;
    } else if (reading.notes.empty()) {
      r->notes.push_back(reading.dir + ": no rows" + (o.filters.any() ? " under " + o.filters.Describe() : std::string()));
    }
    readings[i].reset();
  }
}

struct FrameValues {
  std::optional<double> fps, heapUsed, heapUnused, workingSet;
  std::map<std::string, double> custom;
};

// The frames table of one capture: frame times as the summary gives them,
// and each frame's records from the channels that hold them.
bool FrameRows(const std::string& dir, const TableOptions& o, CsvOut* csv, TableResult* r) {
  Capture c;
  std::string error;
  if (!LoadCapture(dir, o.capture, &c, &error)) {
    r->notes.push_back(error + ", left out");
    return false;
  }
  std::map<int32_t, FrameValues> values;
  Problems ignored;  // LoadCapture reported them
  auto record = [&](const char* file, RecordFileOptions ro, const RecordSink& sink) {
    ReadRecordFile(c.Path(file), file, ro, &ignored, sink);
  };
  record(files::kFps, {}, [&](int32_t frame, const Record& rec, uint64_t) {
    if (rec.id == kStatFps) values[frame].fps = rec.real;
  });
  record(files::kMemory, {}, [&](int32_t frame, const Record& rec, uint64_t) {
    if (rec.id == kStatMonoHeapUsed) values[frame].heapUsed = rec.real;
    if (rec.id == kStatMonoHeapUnused) values[frame].heapUnused = rec.real;
  });
  RecordFileOptions device;
  device.lineEnds = LineEnds::kLf;
  device.deviceForm = true;
  record(files::kHardware, device, [&](int32_t frame, const Record& rec, uint64_t) {
    if (rec.id == 7 && rec.hasValue) values[frame].workingSet = rec.real;
  });
  // A value's name is its group's and its own; Float and Vector values are
  // stored in thousandths.
  uint32_t group = 0, value = 0;
  record(files::kValues, {}, [&](int32_t frame, const Record& rec, uint64_t) {
    if (rec.kind == 1) {
      group = rec.id;
      return;
    }
    const std::string groupName = c.valueMap.NameOr(group);
    if (rec.kind == 2) {
      value = rec.id;
      if (groupName == "Vector") return;
      values[frame].custom[groupName + "/" + c.valueMap.NameOr(rec.id)] = groupName == "Float" ? rec.real * 0.001 : rec.real;
    } else {
      values[frame].custom["Vector/" + c.valueMap.NameOr(value) + "." + c.valueMap.NameOr(rec.id)] = rec.real * 0.001;
    }
  });
  std::string capture;
  CsvOut::AppendQuoted(&capture, dir);
  capture += ',';
  auto optional = [&](const std::optional<double>& v) {
    csv->Raw(',');
    if (v) csv->Real(*v);
  };
  uint64_t rows = 0;
  for (size_t i = 0; i < c.frames.size(); ++i) {
    const int32_t frame = c.frames[i].frame;
    if (!o.filters.Frame(frame)) continue;
    const double ms = c.FrameTimeMs(i);
    auto it = values.find(frame);
    const FrameValues none;
    const FrameValues& v = it == values.end() ? none : it->second;
    csv->Raw(capture);
    csv->Int(frame);
    optional(ms >= 0 ? std::optional<double>(ms) : std::nullopt);
    optional(v.fps);
    optional(v.heapUsed);
    optional(v.heapUnused);
    optional(v.workingSet);
    csv->Raw(',');
    nlohmann::json custom = nlohmann::json::object();
    for (const auto& [name, x] : v.custom) {
      if (o.filters.name.empty() || name.find(o.filters.name) != std::string::npos) custom[name] = x;
    }
    csv->Quoted(Dump(custom));
    csv->EndRow();
    ++rows;
  }
  r->rows += rows;
  if (!c.problems.empty()) {
    r->notes.push_back(dir + ": " + Counted(c.problems.count(), "problem") + " (zym-report check " + dir +
                       "); what could not be read is left out");
  }
  return rows > 0;
}

}  // namespace

bool WriteTable(const std::vector<std::string>& dirs, const TableOptions& o, const std::string& path, TableResult* r,
                std::string* error, FILE* standardOut) {
  *r = TableResult();
  const bool toStandardOut = path == kStandardOutput;
  std::unique_ptr<FILE, int (*)(FILE*)> f(toStandardOut ? standardOut : std::fopen(path.c_str(), "wb"),
                                          toStandardOut ? [](FILE* s) { return std::fflush(s); } : &std::fclose);
  if (!f) {
    *error = "cannot write " + path;
    return false;
  }
  {
    CsvOut csv(f.get());
    csv.Raw(o.framesTable ? "capture,frame,frame_ms,fps,heap_used_kib,heap_unused_kib,working_set_kib,custom_values\n"
                          : "capture,frame,depth,path,name,exclusive_us,inclusive_us,calls\n");
    if (!o.framesTable) NodeTable(dirs, o, &csv, r);
    for (const std::string& dir : o.framesTable ? dirs : std::vector<std::string>()) {
      if (!IsFolder(dir)) {
        r->notes.push_back(dir + ": not a capture folder, left out");
        continue;
      }
      if (FrameRows(dir, o, &csv, r)) {
        ++r->captures;
      } else if (r->notes.empty() || r->notes.back().rfind(dir + ":", 0) != 0) {
        r->notes.push_back(dir + ": no rows" + (o.filters.any() ? " under " + o.filters.Describe() : std::string()));
      }
    }
    if (!csv.Finish()) {
      *error = "cannot write " + path;
      return false;
    }
  }
  if (f.get_deleter()(f.release()) != 0) {
    *error = "cannot write " + path;
    return false;
  }
  if (r->captures == 0) {
    *error = "no capture gave any rows: " + (r->notes.empty() ? std::string("nothing to read") : r->notes.front());
    return false;
  }
  return true;
}

}  // namespace zym::report
