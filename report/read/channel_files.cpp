#include "report/read/channel_files.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "report/read/line_reader.h"

namespace zym::report {
namespace {

// Parses one unsigned decimal field ending at a comma or the line's end;
// advances p past the comma. The byte after a line is never a digit (see
// LineReader::Next), so the digit loop needs no end test.
inline bool NextU32(const char*& p, const char* e, uint32_t* out) {
  const char* start = p;
  uint64_t v = 0;
  for (unsigned d; (d = static_cast<unsigned char>(*p) - '0') < 10; ++p) v = v * 10 + d;
  // More than ten digits never fit; the check also keeps v from wrapping.
  if (p == start || p - start > 10 || v > 0xffffffffu || p > e) return false;
  if (p < e) {
    if (*p != ',') return false;
    ++p;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// Equal bytes, compared a word at a time with no early exit (one
// well-predicted branch): prefixes are some 25 bytes, too short for a
// library call to pay. The last word may overlap the one before it.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  if (n < 8) return std::memcmp(a, b, n) == 0;
  uint64_t diff = 0;
  for (size_t i = 0; i + 8 < n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    diff |= x ^ y;
  }
  uint64_t x, y;
  std::memcpy(&x, a + n - 8, 8);
  std::memcpy(&y, b + n - 8, 8);
  return (diff | (x ^ y)) == 0;
}

// SameBytes for a line's prefix of at most 32 bytes in two vector
// compares; both sides must have 32 readable bytes.
inline bool SamePrefix(const char* a, const char* b, size_t n) {
#if defined(__SSE2__)
  if (n <= 32) {
    const uint32_t lo = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)))));
    const uint32_t hi = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16)))));
    const uint64_t same = lo | (uint64_t{hi} << 16);
    return (~same & ((uint64_t{1} << n) - 1)) == 0;
  }
#endif
  return SameBytes(a, b, n);
}

// The rest of a tree line whose "depth,node,key," prefix was found to be
// its place's: "value,count[,value2,count2]\r\n" from q, with e the end of
// the readable bytes. Writes the counters into t and returns the byte
// after the line end, or null where the line is anything else.
inline const char* CountersSlow(const char* q, const char* e, TreeLine* t) {
  uint32_t counters[4];
  int count = 0;
  for (;;) {
    const char* start = q;
    uint64_t v = 0;
    for (unsigned d; (d = static_cast<unsigned char>(*q) - '0') < 10; ++q) v = v * 10 + d;
    if (q == start || q - start > 10 || v > 0xffffffffu || q >= e) return nullptr;
    counters[count++] = static_cast<uint32_t>(v);
    if (*q != ',' || count == 4) break;
    ++q;
  }
  if ((count != 2 && count != 4) || e - q < 2 || q[0] != '\r' || q[1] != '\n') return nullptr;
  t->value1 = counters[0];
  t->count1 = counters[1];
  t->allCounters = count == 4;
  t->value2 = count == 4 ? counters[2] : 0;
  t->count2 = count == 4 ? counters[3] : 0;
  return q + 2;
}

// Bit i set where byte i of the 32 from p is not a decimal digit.
inline uint32_t NonDigits32(const char* p) {
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8('0' - 1), above = _mm_set1_epi8('9' + 1);
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const uint32_t da = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(a, below), _mm_cmplt_epi8(a, above))));
  const uint32_t db = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(b, below), _mm_cmplt_epi8(b, above))));
  return ~(da | (db << 16));
#else
  uint32_t bits = 0;
  for (int i = 0; i < 32; ++i) bits |= static_cast<uint32_t>(static_cast<unsigned char>(p[i]) - '0' >= 10) << i;
  return bits;
#endif
}

// The value of 1 to 8 digits at p, from one eight-byte load.
inline uint32_t Digits8(const char* p, unsigned digits) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  // The digits at the top of the word, zeros (leading zero digits) below.
  uint64_t d = (x & 0x0F0F0F0F0F0F0F0Full) << (64 - 8 * digits);
  d = d * 10 + (d >> 8);  // pairs of digits in bytes 0, 2, 4, 6
  d = (((d & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((d >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
  return static_cast<uint32_t>(d);
}

// The common case of the above without a branch per digit: counters vary
// in length from line to line, which a digit loop pays for in mispredicted
// exits. Fields of up to eight digits within 32 bytes; anything else goes
// the slow way. 32 bytes from q must be readable (LineReader::kSlack).
inline const char* RepeatedLineCounters(const char* q, const char* e, TreeLine* t) {
  const uint64_t stops = NonDigits32(q) | (uint64_t{1} << 32);
  uint32_t counters[4];
  unsigned at = 0;
  int count = 0;
  for (;;) {
    const unsigned digits = static_cast<unsigned>(__builtin_ctzll(stops >> at));
    if (digits - 1 >= 8 || at + digits >= 32) return CountersSlow(q, e, t);
    counters[count++] = Digits8(q + at, digits);
    at += digits;
    if (q[at] != ',' || count == 4) break;
    ++at;
  }
  const char* end = q + at;
  if ((count != 2 && count != 4) || e - end < 2 || end[0] != '\r' || end[1] != '\n') return nullptr;
  t->value1 = counters[0];
  t->count1 = counters[1];
  t->allCounters = count == 4;
  t->value2 = count == 4 ? counters[2] : 0;
  t->count2 = count == 4 ? counters[3] : 0;
  return end + 2;
}

template <class T>
bool ParseWhole(std::string_view text, T* out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && ptr == end;
}

// Splits at commas into at most max fields (the last takes the rest) and
// returns how many there are.
size_t SplitInto(std::string_view line, std::string_view* fields, size_t max) {
  size_t count = 0, start = 0;
  for (;;) {
    const size_t comma = count + 1 == max ? std::string_view::npos : line.find(',', start);
    if (comma == std::string_view::npos) {
      fields[count++] = line.substr(start);
      return count;
    }
    fields[count++] = line.substr(start, comma - start);
    start = comma + 1;
  }
}

// What every frame-block file shares: opening, line checks, headers in
// order. Body sees each line that is not a header.
class Scanner {
 public:
  Scanner(const std::string& path, const std::string& shown, LineEnds lineEnds, int maxBlocksPerFrame,
          Problems* problems)
      : path_(path), shown_(shown), lineEnds_(lineEnds), maxBlocks_(maxBlocksPerFrame), problems_(problems) {}

  void Report(uint64_t line, std::string message) {
    problems_->Add(shown_, line, std::move(message));
    ++bad_;
  }

  // Reports a line that Body could not read, telling binary data apart.
  void Malformed(uint64_t line, std::string_view text, const char* want) {
    if (LooksBinary(text)) {
      Report(line, std::string("binary data where ") + want + " belongs");
    } else {
      Report(line, "malformed line \"" + Excerpt(text) + "\" (want " + want + ")");
    }
  }

  template <class OnHeader, class Body>
  FileSeen Run(bool headers, OnHeader onHeader, Body body) {
    return Run(headers, onHeader, body, [](LineReader&) { return false; });
  }

  // Fast takes a well-formed line straight from the reader's buffer where
  // it can (returning true), and leaves every other line to Body.
  template <class OnHeader, class Body, class Fast>
  FileSeen Run(bool headers, OnHeader onHeader, Body body, Fast fast) {
    FileSeen seen;
    LineReader reader;
    std::string error;
    if (!reader.Open(path_, &error)) return seen;
    seen.present = true;
    std::string_view line;
    for (;;) {
      if (inBlock_ && fast(reader)) {
        seen.empty = false;
        ++good_;
        continue;
      }
      if (!reader.Next(&line)) break;
      const uint64_t n = reader.lineNumber();
      seen.empty = false;
      if (reader.tooLong()) {
        Report(n, "line longer than " + std::to_string(LineReader::kMaxLine) + " bytes" +
                      (LooksBinary(line) ? " (binary data)" : ""));
      } else if (reader.unterminated()) {
        Report(n, "truncated last line \"" + Excerpt(line) + "\" (no line end)");
      } else if (n == 1 && LooksBinary(line)) {
        // Later lines are told binary only when they fail to parse: the
        // scan costs as much as the parse.
        Report(n, "binary data, not a text file of this kind; stopped reading");
        seen.stopped = true;
        break;
      } else {
        const bool header = headers && !line.empty() && line[0] == '#';
        CheckLineEnd(n, header, reader.hadCr());
        if (header) {
          int32_t frame = 0;
          if (!ParseWhole(line.substr(1), &frame)) {
            Malformed(n, line, "a \"#frame\" header");
            inBlock_ = false;
          } else {
            Header(frame, n, &seen);
            onHeader(frame, n);
            ++good_;
          }
        } else if (headers && !inBlock_) {
          if (!haveHeader_) {
            Report(n, "line \"" + Excerpt(line) + "\" before the first \"#frame\" header");
          } else {
            body(line, n);
          }
        } else {
          body(line, n);
        }
      }
      // A file that is not of its kind at all: say so once and stop.
      if (good_ == 0 && bad_ >= Problems::kListedPerFile) {
        Report(0, "does not look like this kind of file; stopped reading");
        seen.stopped = true;
        break;
      }
    }
    if (reader.readError()) Report(0, "read error");
    seen.bytes = reader.bytesRead();
    seen.lines = reader.lineNumber();
    return seen;
  }

  void Good() { ++good_; }
  int32_t frame() const { return frame_; }

 private:
  void CheckLineEnd(uint64_t n, bool header, bool cr) {
    const bool wantCr = lineEnds_ == LineEnds::kCrlf || (lineEnds_ == LineEnds::kLuaMemory && header);
    if (wantCr && !cr) Report(n, "line ends in LF without CR");
    if (!wantCr && cr) Report(n, "line ends in CR LF where this file ends lines in LF");
  }

  void Header(int32_t frame, uint64_t n, FileSeen* seen) {
    if (haveHeader_ && frame < frame_) {
      Report(n, "frame block #" + std::to_string(frame) + " after #" + std::to_string(frame_) +
                    ": blocks out of order");
      sameFrame_ = 1;
    } else if (haveHeader_ && frame == frame_) {
      if (++sameFrame_ == maxBlocks_ + 1) {
        Report(n, "frame #" + std::to_string(frame) + " has more than " + std::to_string(maxBlocks_) +
                      (maxBlocks_ == 1 ? " block" : " blocks"));
      }
    } else {
      sameFrame_ = 1;
    }
    haveHeader_ = true;
    inBlock_ = true;
    frame_ = frame;
    seen->blockFrames.push_back(frame);
  }

  const std::string& path_;
  const std::string& shown_;
  LineEnds lineEnds_;
  int maxBlocks_;
  Problems* problems_;
  bool haveHeader_ = false;
  bool inBlock_ = false;
  int32_t frame_ = 0;
  int sameFrame_ = 0;
  uint64_t good_ = 0;
  uint64_t bad_ = 0;
};

}  // namespace

std::string Excerpt(std::string_view line) {
  std::string out;
  for (unsigned char c : line.substr(0, 60)) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (line.size() > 60) out += "...";
  return out;
}

FileSeen ReadRecordFile(const std::string& path, const std::string& shown, const RecordFileOptions& options,
                        Problems* problems, const RecordSink& sink) {
  Scanner scanner(path, shown, options.lineEnds, options.repeatedFrames ? 1 << 30 : 1, problems);
  int lastKind = 0;
  const char* want = options.deviceForm ? "\"kind,id,parent[,value]\"" : "\"kind,id,parent,value\"";
  return scanner.Run(
      true,
      [&](int32_t frame, uint64_t n) {
        lastKind = 0;
        if (options.onBlock) options.onBlock(frame, n);
      },
      [&](std::string_view line, uint64_t n) {
        std::string_view f[5];
        const size_t fields = SplitInto(line, f, 5);
        Record r;
        bool ok = (fields == 4 || (options.deviceForm && fields == 3)) && ParseWhole(f[0], &r.kind) &&
                  ParseWhole(f[1], &r.id) && ParseWhole(f[2], &r.parent);
        if (ok && fields == 4) {
          r.hasValue = true;
          if (options.deviceForm) {
            char* end = nullptr;
            const std::string text(f[3]);
            r.real = std::strtod(text.c_str(), &end);
            ok = !text.empty() && end == text.c_str() + text.size() && text.find_first_not_of("-.0123456789") ==
                                                                            std::string::npos;
            r.value = static_cast<int64_t>(r.real);
          } else {
            ok = ParseWhole(f[3], &r.value);
            r.real = static_cast<double>(r.value);
          }
        }
        if (!ok) {
          scanner.Malformed(n, line, want);
          return;
        }
        if (r.kind < 1 || r.kind > 3) {
          scanner.Report(n, "record kind " + std::to_string(r.kind) + " (want 1, 2 or 3)");
          return;
        }
        if (r.kind == 2 && lastKind == 0) {
          scanner.Report(n, "entry (kind 2) without a group (kind 1) before it in its block");
        } else if (r.kind == 3 && lastKind < 2) {
          scanner.Report(n, "component (kind 3) without an entry (kind 2) before it");
        }
        lastKind = r.kind;
        scanner.Good();
        sink(scanner.frame(), r, n);
      });
}

namespace {

// The call-tree grammar over a Scanner. The block is filled in place:
// block_.lines[0, filled_) are this block's lines, and the lines after them
// still hold the previous block's lines at those places. A line that
// repeats its place's node then only needs its counters and line number
// written.
class TreeFileReader {
 public:
  TreeFileReader(Scanner* scanner, const TreeSink& sink) : scanner_(*scanner), sink_(sink) {}

  void Header(int32_t frame, uint64_t n) {
    Flush();
    block_.frame = frame;
    block_.headerLine = n;
    filled_ = 0;
    stack_.clear();
    repeating_ = true;
    open_ = true;
  }

  void Flush() {
    if (open_) {
      block_.lines.resize(filled_);
      sink_(block_);
    }
    open_ = false;
  }

  // The common line, the same node as at this place in the last block: its
  // prefix compared in the buffer, its counters parsed, its line end found
  // by the parse itself. Runs of such lines are taken straight from the
  // reader's buffer in one go; the first other line goes the general way.
  bool Fast(LineReader& reader) {
    const size_t known = std::min(block_.lines.size(), prefixes_.size());
    const size_t first = filled_;
    size_t at = first;
    if (at >= known) return false;
    TreeLine* const lines = block_.lines.data();  // [filled_, ...): the last block's lines
    const Prefix* const places = prefixes_.data();
    const bool keepParents = repeating_;
    for (;;) {
      const char* p;
      const size_t have = reader.Peek(&p, kWindow);
      const char* const e = p + have;
      // A line starting at or before safe lies whole in the window, unless
      // the file ends first.
      const char* const safe = have < kWindow ? e : e - kWindow;
      const char* q = p;
      uint64_t line = reader.lineNumber();
      bool stopped = false;
      while (at < known && q <= safe) {
        TreeLine& t = lines[at];
        if (!keepParents && (t.depth > stack_.size() || (t.depth == 0 && at > 0))) {
          stopped = true;
          break;
        }
        const Prefix& prefix = places[at];
        const char* next = nullptr;
        if (static_cast<size_t>(e - q) >= prefix.size + 4 && SamePrefix(q, prefix.bytes, prefix.size)) {
          next = RepeatedLineCounters(q + prefix.size, e, &t);
        }
        if (next == nullptr) {
          stopped = true;
          break;
        }
        t.line = ++line;
        if (!keepParents) {
          stack_.resize(t.depth);
          t.parent = t.depth == 0 ? -1 : stack_.back();
          stack_.push_back(static_cast<int32_t>(at));
        }
        ++at;
        q = next;
      }
      reader.Consume(static_cast<size_t>(q - p), line - reader.lineNumber());
      if (stopped || at >= known || have < kWindow) break;
    }
    filled_ = at;
    return at > first;
  }

  // Any other line: parsed field by field, its place in the tree checked.
  void Line(std::string_view line, uint64_t n) {
    TreeLine t;
    const char* counters = nullptr;
    bool matched = false;
    if (!Parse(line, n, &t, &counters, &matched)) return;
    if (repeating_) RebuildStack();
    if (t.depth > stack_.size()) {
      scanner_.Report(n, "depth " + std::to_string(t.depth) + " under depth " +
                             std::to_string(stack_.empty() ? -1 : static_cast<int>(stack_.size()) - 1) +
                             ": a level is missing");
      return;
    }
    if (t.depth == 0 && filled_ > 0) {
      scanner_.Report(n, "a second root in one frame block");
      return;
    }
    const size_t at = filled_;
    stack_.resize(t.depth);
    t.parent = t.depth == 0 ? -1 : stack_.back();
    stack_.push_back(static_cast<int32_t>(at));
    if (at < block_.lines.size()) {
      block_.lines[at] = t;
    } else {
      block_.lines.push_back(t);
    }
    ++filled_;
    scanner_.Good();
    // Only a line that was kept may stand for its place: prefixes_[i]
    // stays the prefix of the last block's line i.
    if (!matched) {
      if (prefixes_.size() <= at) prefixes_.resize(at + 1);
      Prefix& prefix = prefixes_[at];
      prefix.size = static_cast<uint32_t>(counters - line.data());
      std::memcpy(prefix.bytes, line.data(), prefix.size);
    }
  }

 private:
  // Frames repeat their nodes in the same order, and most of a line's
  // digits are its "depth,node,key," prefix: where the line at the same
  // place of the previous block had the same prefix, its three numbers are
  // taken from there and only the counters are parsed. A prefix is three
  // fields of at most ten digits and their commas.
  struct Prefix {
    uint32_t size = 0;
    char bytes[36] = {};
  };
  static constexpr size_t kWindow = 128;  // more than the longest repeated line

  // "depth,node,key,value,count[,value2,count2]" into t; counters is where
  // the counters start. False after reporting a malformed line.
  bool Parse(std::string_view line, uint64_t n, TreeLine* t, const char** counters, bool* matched) {
    const char* p = line.data();
    const char* e = p + line.size();
    const size_t at = filled_;
    uint32_t fields[7];
    int count = 0;
    if (at < block_.lines.size() && at < prefixes_.size() && line.size() > prefixes_[at].size &&
        std::memcmp(p, prefixes_[at].bytes, prefixes_[at].size) == 0) {
      fields[0] = block_.lines[at].depth;
      fields[1] = block_.lines[at].node;
      fields[2] = block_.lines[at].key;
      count = 3;
      p += prefixes_[at].size;
      *matched = true;
    }
    while (p < e && count < 7) {
      if (count == 3) *counters = p;
      if (!NextU32(p, e, &fields[count])) break;
      ++count;
    }
    if (p != e || (count != 5 && count != 7) || line.back() == ',') {
      scanner_.Malformed(n, line, "\"depth,node,key,value,count[,value2,count2]\"");
      return false;
    }
    t->depth = fields[0];
    t->node = fields[1];
    t->key = fields[2];
    t->value1 = fields[3];
    t->count1 = fields[4];
    if (count == 7) {
      t->allCounters = true;
      t->value2 = fields[5];
      t->count2 = fields[6];
    }
    t->line = n;
    return true;
  }

  // While every line of a block so far repeated the previous block's line,
  // parents repeat too and the stack is left alone; the first other line
  // rebuilds it from the parent links.
  void RebuildStack() {
    stack_.clear();
    for (int32_t i = static_cast<int32_t>(filled_) - 1; i >= 0; i = block_.lines[i].parent) stack_.push_back(i);
    std::reverse(stack_.begin(), stack_.end());
    repeating_ = false;
  }

  Scanner& scanner_;
  const TreeSink& sink_;
  TreeBlock block_;
  size_t filled_ = 0;
  bool open_ = false;
  std::vector<int32_t> stack_;  // line index of the open node at each depth
  bool repeating_ = true;
  std::vector<Prefix> prefixes_;
};

}  // namespace

FileSeen ReadTreeFile(const std::string& path, const std::string& shown, const TreeFileOptions& options,
                      Problems* problems, const TreeSink& sink) {
  Scanner scanner(path, shown, LineEnds::kCrlf, options.maxBlocksPerFrame, problems);
  TreeFileReader tree(&scanner, sink);
  FileSeen seen = scanner.Run(
      true, [&](int32_t frame, uint64_t n) { tree.Header(frame, n); },
      [&](std::string_view line, uint64_t n) { tree.Line(line, n); }, [&](LineReader& reader) { return tree.Fast(reader); });
  tree.Flush();
  return seen;
}

FileSeen ReadTimeFile(const std::string& path, const std::string& shown, Problems* problems,
                      std::vector<TimeLine>* lines) {
  Scanner scanner(path, shown, LineEnds::kCrlf, 1, problems);
  int64_t seconds = -1;
  int32_t lastFrame = 0;
  bool any = false;
  return scanner.Run(
      false, [](int32_t, uint64_t) {},
      [&](std::string_view line, uint64_t n) {
        const size_t comma = line.find(',');
        const size_t point = line.find('.');
        int32_t frame = 0;
        int64_t s = -1, ms = 0;
        bool ok = comma != std::string_view::npos && point != std::string_view::npos && point > comma &&
                  ParseWhole(line.substr(0, comma), &frame) && ParseWhole(line.substr(point + 1), &ms) &&
                  ms >= 0 && ms < 1000;
        if (ok && point > comma + 1) ok = ParseWhole(line.substr(comma + 1, point - comma - 1), &s) && s >= 0;
        if (!ok) {
          scanner.Malformed(n, line, "\"frame,seconds.millis\" or \"frame,.millis\"");
          return;
        }
        if (s >= 0) {
          if (s <= seconds) {
            scanner.Report(n, "seconds " + std::to_string(s) + " printed again after " + std::to_string(seconds));
          }
          seconds = s;
        } else if (seconds < 0) {
          scanner.Report(n, "milliseconds without the seconds of an earlier line");
          seconds = 0;
        }
        if (any && frame <= lastFrame) {
          scanner.Report(n, "frame " + std::to_string(frame) + " after frame " + std::to_string(lastFrame) +
                                ": time lines out of order");
        }
        any = true;
        lastFrame = frame;
        scanner.Good();
        lines->push_back({frame, seconds * 1000 + ms});
      });
}

FileSeen ReadCensusFile(const std::string& path, const std::string& shown, Problems* problems,
                        const CensusSink& sink) {
  Scanner scanner(path, shown, LineEnds::kCrlf, 1 << 30, problems);
  return scanner.Run(
      true, [](int32_t, uint64_t) {},
      [&](std::string_view line, uint64_t n) {
        // Class names may hold commas (generic arguments): the node is the
        // first field, bytes and count the last two.
        const size_t first = line.find(',');
        const size_t last = line.rfind(',');
        const size_t middle = last == std::string_view::npos || last == 0 ? std::string_view::npos
                                                                           : line.rfind(',', last - 1);
        CensusLine c;
        if (first == std::string_view::npos || middle == std::string_view::npos || middle <= first ||
            !ParseWhole(line.substr(0, first), &c.node) ||
            !ParseWhole(line.substr(middle + 1, last - middle - 1), &c.bytes) ||
            !ParseWhole(line.substr(last + 1), &c.count)) {
          scanner.Malformed(n, line, "\"node,class,bytes,count\"");
          return;
        }
        c.className = std::string(line.substr(first + 1, middle - first - 1));
        scanner.Good();
        sink(scanner.frame(), c);
      });
}

FileSeen ReadRelationsFile(const std::string& path, const std::string& shown, Problems* problems,
                           const RelationSink& sink, const std::function<void(int32_t, uint64_t)>& onBlock) {
  Scanner scanner(path, shown, LineEnds::kCrlf, 1 << 30, problems);
  return scanner.Run(
      true,
      [&](int32_t frame, uint64_t n) {
        if (onBlock) onBlock(frame, n);
      },
      [&](std::string_view line, uint64_t n) {
        const char* p = line.data();
        const char* e = p + line.size();
        Relation r;
        if (!NextU32(p, e, &r.object) || !NextU32(p, e, &r.holder) || !NextU32(p, e, &r.name) || p != e ||
            line.back() == ',') {
          scanner.Malformed(n, line, "\"object,holder,name\"");
          return;
        }
        scanner.Good();
        sink(scanner.frame(), r, n);
      });
}

FileSeen ReadIdList(const std::string& path, const std::string& shown, Problems* problems,
                    std::vector<uint32_t>* ids) {
  Scanner scanner(path, shown, LineEnds::kCrlf, 1, problems);
  return scanner.Run(false, [](int32_t, uint64_t) {}, [&](std::string_view line, uint64_t n) {
    uint32_t id = 0;
    if (!ParseWhole(line, &id)) {
      scanner.Malformed(n, line, "one id");
      return;
    }
    scanner.Good();
    ids->push_back(id);
  });
}

}  // namespace zym::report
