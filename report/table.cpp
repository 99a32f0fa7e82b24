#include "report/table.h"

#include <charconv>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "report/compare_paths.h"
#include "report/json_text.h"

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

// Rows, formatted by the thread that read them, handed to the writer.
using Batch = std::string;

// Captures read at once: the one being written and those after it, which
// fill the shared budget meanwhile.
constexpr size_t kReadAheadCaptures = 4;

// What the captures read ahead may hold between them, beyond their own few
// batches: enough that they keep reading while the writer drains the one
// before them, bounded however many captures there are.
struct ReadAhead {
  static constexpr size_t kBudgetBytes = 256u << 20;
  std::mutex mutex;
  std::condition_variable changed;
  size_t held = 0;
  // Written batches, kept for reuse rather than freed and faulted in again.
  std::vector<Batch> spare;

  Batch Take() {
    std::lock_guard<std::mutex> lock(mutex);
    if (spare.empty()) return Batch();
    Batch b = std::move(spare.back());
    spare.pop_back();
    return b;
  }
  void Give(Batch* b) {
    std::lock_guard<std::mutex> lock(mutex);
    if (spare.size() < 2 * kReadAheadCaptures) {
      b->clear();
      spare.push_back(std::move(*b));
    }
    *b = Batch();
  }
};

// One capture's batches. A reader may always hold a few (the writer drains
// the capture it is on, so that one never waits for the others); beyond
// that it waits for room in the shared budget. Neither side spins.
class BatchQueue {
 public:
  static constexpr size_t kBatches = 4;
  explicit BatchQueue(ReadAhead* shared) : shared_(shared) {}
  void Push(Batch b) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->changed.wait(lock, [&] {
      return queue_.size() < kBatches || shared_->held + b.size() <= ReadAhead::kBudgetBytes;
    });
    shared_->held += b.size();
    queue_.push_back(std::move(b));
    shared_->changed.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    closed_ = true;
    shared_->changed.notify_all();
  }
  bool Pop(Batch* b) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return false;
    *b = std::move(queue_.front());
    queue_.pop_front();
    shared_->held -= b->size();
    shared_->changed.notify_all();
    return true;
  }

 private:
  ReadAhead* shared_;
  std::deque<Batch> queue_;
  bool closed_ = false;
};

// One capture's node table being read: a thread of its own turns the tree
// into batches, which the writer takes in order.
struct NodeReading {
  explicit NodeReading(ReadAhead* s) : queue(s), shared(s) {}
  std::string dir;
  BatchQueue queue;
  ReadAhead* shared;
  std::thread thread;
  std::vector<std::string> notes;
  bool gaveFrames = false;
  uint64_t rows = 0;

  void Read(const TableOptions& o) {
    Run(o);
    queue.Close();
  }

 private:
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
    Problems problems;
    const IdMap names = ReadNodeNames(dir, o.capture, &problems);
    if (names.keyed && names.names.empty()) {
      notes.push_back(dir + ": keyed id maps that cannot be read (" +
                      std::string(o.capture.key ? "wrong --key?" : "give its --key") + "), left out");
      return;
    }
    std::string capture;
    CsvOut::AppendQuoted(&capture, dir);
    capture += ',';
    // Per path its ",depth,path,name," middle, made once.
    std::vector<std::string> middle;
    PathReader reader(names, o.filters);
    Batch batch;
    constexpr size_t kBatchBytes = 1 << 20;
    batch.reserve(kBatchBytes + 4096);
    char number[24];
    auto append = [&](int64_t v) {
      auto [p, ec] = std::to_chars(number, number + sizeof number, v);
      batch.append(number, static_cast<size_t>(p - number));
    };
    std::string prefix;  // capture,frame
    reader.Read(
        dir + "/" + tree, tree,
        [&](int32_t frame, const std::vector<PathFrame>& nodes) {
          prefix = capture;
          auto [end, ec] = std::to_chars(number, number + sizeof number, frame);
          prefix.append(number, static_cast<size_t>(end - number));
          for (const PathFrame& f : nodes) {
            if (f.path >= middle.size()) middle.resize(reader.paths().size());
            std::string& m = middle[f.path];
            if (m.empty()) {
              const PathInfo& p = reader.paths()[f.path];
              m = "," + std::to_string(p.depth) + ",";
              CsvOut::AppendQuoted(&m, p.path);
              m += ',';
              CsvOut::AppendQuoted(&m, p.name);
              m += ',';
            }
            batch += prefix;
            batch += m;
            append(static_cast<int64_t>(f.exclusive));
            batch += ',';
            append(static_cast<int64_t>(f.inclusive));
            batch += ',';
            append(static_cast<int64_t>(f.calls));
            batch += '\n';
            ++rows;
          }
          if (batch.size() >= kBatchBytes) {
            queue.Push(std::move(batch));
            batch = shared->Take();
            batch.reserve(kBatchBytes + 4096);
          }
        },
        &problems);
    if (!batch.empty()) queue.Push(std::move(batch));
    gaveFrames = reader.framesRead() > 0;
    if (!problems.empty()) {
      notes.push_back(dir + ": " + std::to_string(problems.count()) + " problems (zym-report check " + dir +
                      "); lines that could not be read are left out");
    }
  }
};

// Writes one capture's rows as its reader hands them on.
void WriteNodeRows(NodeReading* reading, CsvOut* csv, ReadAhead* shared) {
  Batch b;
  while (reading->queue.Pop(&b)) {
    csv->Hand(&b);
    shared->Give(&b);
  }
}

void NodeTable(const std::vector<std::string>& dirs, const TableOptions& o, CsvOut* csv, TableResult* r) {
  ReadAhead shared;
  std::vector<std::unique_ptr<NodeReading>> readings;
  for (const std::string& dir : dirs) {
    readings.push_back(std::make_unique<NodeReading>(&shared));
    readings.back()->dir = dir;
  }
  size_t started = 0;
  for (size_t i = 0; i < readings.size(); ++i) {
    for (; started < readings.size() && started < i + kReadAheadCaptures; ++started) {
      NodeReading* next = readings[started].get();
      next->thread = std::thread([next, &o] { next->Read(o); });
    }
    NodeReading& reading = *readings[i];
    WriteNodeRows(&reading, csv, &shared);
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
    if (rec.id == 100) values[frame].fps = rec.real;
  });
  record(files::kMemory, {}, [&](int32_t frame, const Record& rec, uint64_t) {
    if (rec.id == 102) values[frame].heapUsed = rec.real;
    if (rec.id == 103) values[frame].heapUnused = rec.real;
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
    r->notes.push_back(dir + ": " + std::to_string(c.problems.count()) + " problems (zym-report check " + dir +
                       "); what could not be read is left out");
  }
  return rows > 0;
}

}  // namespace

bool WriteTable(const std::vector<std::string>& dirs, const TableOptions& o, const std::string& path, TableResult* r,
                std::string* error) {
  *r = TableResult();
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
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
  if (std::fclose(f.release()) != 0) {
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
