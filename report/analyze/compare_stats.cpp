/*
 * Gathers the per-path time distributions and frame times of one capture, and supplies the
 * statistics drawn from them. CollectStats reads the time files first, picks the frames near the
 * median, then streams the tree once, feeding each path's distributions and keeping the heaviest
 * nodes of the picked frames. A Distribution holds small values as counts and the rest as a list,
 * and its readers walk the counts and then the list to see the values in order. MannWhitney
 * compares two runs of value and count pairs such as Counts returns.
 */
#include "report/analyze/compare_stats.h"
#include "include/zym_records.h"

#include <algorithm>
#include <cmath>

namespace zym::report {

// Until the switch to counting, large_ holds values of every size. Afterwards it holds only those
// of kDense and above, and the ordered readers depend on that split.
void Distribution::AddOutside(uint64_t v) {
  if (v < kDense && dense_.empty() && count_ > kSparse) {
    // Counting from here: the values below kDense kept so far move into
    // the counts, so that every value held outside them is above them.
    uint64_t top = v;
    for (uint64_t x : large_) {
      if (x < kDense) top = std::max(top, x);
    }
    dense_.resize(std::min<uint64_t>(kDense, std::max<uint64_t>(top + 1, 64)));
    // erase_if keeps the order of what remains, so largeSorted_ needs no change. The new value v
    // is not counted here but in the branch below.
    std::erase_if(large_, [&](uint64_t x) {
      if (x >= kDense) return false;
      ++dense_[x];
      return true;
    });
  }
  if (v < kDense && !dense_.empty()) {
    // At least doubling keeps regrowth rare: with 64 slots, a value of 70 asks for 128. The cap at
    // kDense still leaves room for v, which is below it.
    if (v >= dense_.size()) dense_.resize(std::min<uint64_t>(kDense, std::max<uint64_t>(v + 1, dense_.size() * 2)));
    ++dense_[v];
  } else {
    large_.push_back(v);
    largeSorted_ = false;
  }
}

const Distribution::Totals& Distribution::Settled() const {
  // The totals are reused until count_ changes. Although const, this method writes the cache, and
  // other const readers may sort large_, so threads must not read one distribution at the same
  // time.
  if (totalsAt_ == count_) return totals_;
  Totals t;
  bool any = false;
  for (size_t v = 0; v < dense_.size(); ++v) {
    if (dense_[v] == 0) continue;
    if (!any) t.min = v;
    any = true;
    t.max = v;
    t.sum += v * dense_[v];
  }
  for (uint64_t v : large_) {
    if (!any || v < t.min) t.min = v;
    if (!any || v > t.max) t.max = v;
    any = true;
    t.sum += v;
  }
  totals_ = t;
  totalsAt_ = count_;
  return totals_;
}

// ks must be ascending, zero-based ranks. If the counts hold 5 twice and 7 once, ranks 0 and 1
// give 5, rank 2 gives 7, and rank 3 is the first entry of the sorted large_. A rank past the end
// gives the largest listed value, or 0 when large_ is empty.
std::vector<uint64_t> Distribution::OrderStatistics(const std::vector<uint64_t>& ks) const {
  std::vector<uint64_t> out(ks.size(), 0);
  size_t next = 0;
  uint64_t seen = 0;
  for (size_t v = 0; v < dense_.size() && next < ks.size(); ++v) {
    seen += dense_[v];
    while (next < ks.size() && ks[next] < seen) out[next++] = v;
  }
  if (next < ks.size()) {
    if (!largeSorted_) {
      std::sort(large_.begin(), large_.end());
      largeSorted_ = true;
    }
    for (; next < ks.size(); ++next) {
      const uint64_t at = std::min<uint64_t>(ks[next] - seen, large_.empty() ? 0 : large_.size() - 1);
      out[next] = large_.empty() ? 0 : large_[at];
    }
  }
  return out;
}

std::vector<double> Distribution::Quantiles(const std::vector<double>& qs) const {
  std::vector<double> out(qs.size(), 0);
  if (count_ == 0) return out;
  std::vector<uint64_t> ks;
  std::vector<double> frac;
  for (double q : qs) {
    // Interpolates between neighbouring ranks: for 10, 20, 30 and 40, q = 0.25 gives position 0.75
    // and so 17.5. At q = 1 the upper rank is held at the last value.
    const double pos = q * static_cast<double>(count_ - 1);
    const uint64_t lo = static_cast<uint64_t>(std::floor(pos));
    ks.push_back(lo);
    ks.push_back(std::min(lo + 1, count_ - 1));
    frac.push_back(pos - static_cast<double>(lo));
  }
  // One walk wants ascending ranks; neighbouring quantiles may share theirs.
  std::vector<uint64_t> ranks = ks;
  std::sort(ranks.begin(), ranks.end());
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
  const std::vector<uint64_t> values = OrderStatistics(ranks);
  auto at = [&](uint64_t k) { return static_cast<double>(values[std::lower_bound(ranks.begin(), ranks.end(), k) - ranks.begin()]); };
  for (size_t i = 0; i < qs.size(); ++i) {
    const double lo = at(ks[2 * i]), hi = at(ks[2 * i + 1]);
    out[i] = lo + (hi - lo) * frac[i];
  }
  return out;
}

// Gives distinct values in ascending order with their counts, the form MannWhitney needs. Sorting
// large_ puts equal values side by side so that they merge.
std::vector<std::pair<uint64_t, uint64_t>> Distribution::Counts() const {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (size_t v = 0; v < dense_.size(); ++v) {
    if (dense_[v] != 0) out.emplace_back(v, dense_[v]);
  }
  if (!largeSorted_) {
    std::sort(large_.begin(), large_.end());
    largeSorted_ = true;
  }
  for (uint64_t v : large_) {
    if (!out.empty() && out.back().first == v) {
      ++out.back().second;
    } else {
      out.emplace_back(v, 1);
    }
  }
  return out;
}

RankTest MannWhitney(const std::vector<std::pair<uint64_t, uint64_t>>& first,
                     const std::vector<std::pair<uint64_t, uint64_t>>& second) {
  RankTest t;
  double n1 = 0, n2 = 0;
  for (const auto& v : first) n1 += static_cast<double>(v.second);
  for (const auto& v : second) n2 += static_cast<double>(v.second);
  if (n1 == 0 || n2 == 0) return t;
  // One walk over both runs in value order: each tie group's mean rank.
  double below = 0, rankSum2 = 0, ties = 0;
  size_t i = 0, j = 0;
  while (i < first.size() || j < second.size()) {
    // Takes the smaller of the two next values, or the one left when a run is used up, so a value
    // found in both forms one tie group.
    const uint64_t v = j >= second.size() || (i < first.size() && first[i].first <= second[j].first) ? first[i].first
                                                                                                      : second[j].first;
    double c1 = 0, c2 = 0;
    if (i < first.size() && first[i].first == v) c1 = static_cast<double>(first[i++].second);
    if (j < second.size() && second[j].first == v) c2 = static_cast<double>(second[j++].second);
    const double group = c1 + c2;
    // Tied values share their mean rank. With 1, 2 against 2, 3, the two 2s each get rank 2.5 and
    // the 3 gets rank 4, so rankSum2 is 6.5 and u is 3.5.
    rankSum2 += c2 * (below + (group + 1) / 2);
    ties += group * group * group - group;
    below += group;
  }
  const double n = n1 + n2;
  t.u = rankSum2 - n2 * (n2 + 1) / 2;
  const double mean = n1 * n2 / 2;
  const double variance = n1 * n2 / 12 * ((n + 1) - ties / (n * (n - 1)));
  // When all values are equal the tie term cancels n + 1 and the variance is 0. Returning here
  // avoids dividing by it, and z and p keep their initial values.
  if (!(variance > 0)) return t;
  const double d = t.u - mean;
  // The continuity correction moves the difference half a step towards zero but not past it. In
  // the example above, 3.5 against a mean of 2 becomes 1; a positive z means the second run tends
  // to be larger.
  const double corrected = d > 0 ? std::max(0.0, d - 0.5) : std::min(0.0, d + 0.5);
  t.z = corrected / std::sqrt(variance);
  t.p = std::min(1.0, std::erfc(std::fabs(t.z) / std::sqrt(2.0)));
  return t;
}

std::vector<uint64_t> Distribution::Bins(double lo, double hi, size_t bins) const {
  std::vector<uint64_t> out(bins, 0);
  if (bins == 0) return out;
  const double width = hi > lo ? (hi - lo) / static_cast<double>(bins) : 1;
  auto add = [&](double v, uint64_t n) {
    // Values outside the range go into the end bins, so no value is dropped. With lo 0, hi 10 and
    // 5 bins, the value 10 computes bin 5 and lands in bin 4.
    const double at = std::floor((v - lo) / width);
    out[static_cast<size_t>(std::clamp(at, 0.0, static_cast<double>(bins - 1)))] += n;
  };
  for (size_t v = 0; v < dense_.size(); ++v) {
    if (dense_[v] != 0) add(static_cast<double>(v), dense_[v]);
  }
  for (uint64_t v : large_) add(static_cast<double>(v), 1);
  return out;
}

Summary6 Summarise(const Distribution& d) {
  const std::vector<double> q = d.Quantiles({0.25, 0.5, 0.75});
  Summary6 s;
  s.min = static_cast<double>(d.min());
  s.q1 = q[0];
  s.median = q[1];
  s.q3 = q[2];
  s.max = static_cast<double>(d.max());
  s.mean = d.Mean();
  return s;
}

namespace {

// Frame rows from time.txt and graphics.txt, as the capture reader makes them.
std::vector<FrameRow> FrameRows(const std::string& dir, Problems* problems) {
  std::vector<FrameRow> rows;
  std::vector<TimeLine> times;
  ReadTimeFile(dir + "/" + files::kTime, files::kTime, problems, &times);
  for (const TimeLine& t : times) {
    FrameRow r;
    r.frame = t.frame;
    r.endMs = t.ms;
    rows.push_back(r);
  }
  ReadRecordFile(dir + "/" + files::kGraphics, files::kGraphics, {}, problems,
                 [&](int32_t frame, const Record& rec, uint64_t) {
                   if (rec.id != kStatFrameTimeValue) return;
                   FrameRow r;
                   r.frame = frame;
                   r.frameMs = static_cast<int32_t>(rec.value);
                   rows.push_back(r);
                 });
  return rows;
}

// Merges rows of the same frame; ascending.
void MergeRows(std::vector<FrameRow>* rows) {
  // The sort is stable, so of several rows for one frame the last one given wins for endMs and
  // frameMs, where a negative value means not given. Tree times add up instead: blocks of 300 and
  // 200 us make 500.
  std::stable_sort(rows->begin(), rows->end(), [](const FrameRow& a, const FrameRow& b) { return a.frame < b.frame; });
  size_t w = 0;
  for (size_t i = 0; i < rows->size(); ++i) {
    const FrameRow& r = (*rows)[i];
    if (w > 0 && (*rows)[w - 1].frame == r.frame) {
      FrameRow& m = (*rows)[w - 1];
      if (r.endMs >= 0) m.endMs = r.endMs;
      if (r.frameMs >= 0) m.frameMs = r.frameMs;
      if (r.inTree) {
        m.inTree = true;
        m.treeUs += r.treeUs;
      }
    } else {
      (*rows)[w++] = r;
    }
  }
  rows->resize(w);
}

// Frame times from merged rows, as the capture reader gives them.
std::vector<std::pair<int32_t, double>> FrameTimesOf(const std::vector<FrameRow>& rows) {
  std::vector<std::pair<int32_t, double>> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const double ms = FrameTimeMs(rows, i);
    if (ms >= 0) out.emplace_back(rows[i].frame, ms);
  }
  return out;
}

// The frames whose heaviest nodes are worth keeping: those nearest the
// median of the frame times the time files already give (sorted); empty
// when they give none, and then every frame's are kept.
std::vector<int32_t> MedianCandidates(std::vector<FrameRow> rows, const Filters& filters) {
  constexpr size_t kCandidates = 16;
  MergeRows(&rows);
  std::vector<std::pair<double, int32_t>> times;
  for (const auto& [frame, ms] : FrameTimesOf(rows)) {
    if (filters.Frame(frame)) times.emplace_back(ms, frame);
  }
  std::vector<int32_t> out;
  if (times.empty()) return out;
  std::sort(times.begin(), times.end());
  // The median is an actual frame's time, the lower middle one for an even count: of 4 times the
  // 2nd, of 5 the 3rd.
  const size_t rank = std::clamp<size_t>(static_cast<size_t>(std::ceil(0.5 * static_cast<double>(times.size()))), 1,
                                         times.size());
  const double median = times[rank - 1].first;
  std::stable_sort(times.begin(), times.end(), [&](const auto& a, const auto& b) {
    return std::fabs(a.first - median) < std::fabs(b.first - median);
  });
  for (size_t i = 0; i < times.size() && i < kCandidates; ++i) out.push_back(times[i].second);
  // Back to frame order, because CollectStats looks frames up by binary search.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

void CollectStats(const std::string& dir, const CaptureOptions& options, const Filters& filters, CaptureStats* s) {
  s->dir = dir;
  std::vector<FrameRow> rows = FrameRows(dir, &s->problems);
  s->treeFile = MainTreeFile(dir);
  const IdMap names = ReadNodeNames(dir, options, &s->problems);
  s->namesUnreadable = names.present && names.keyed && (names.names.empty() || names.wrongKey);
  if (s->treeFile.empty()) return;
  PathReader reader(names, filters);
  reader.SetFrameTotals([&](int32_t frame, uint64_t us) {
    FrameRow r;
    r.frame = frame;
    r.treeUs = us;
    r.inTree = true;
    rows.push_back(r);
  });
  // The candidates must be chosen before the tree is read, as it is streamed only once. At this
  // point rows holds only what the time files gave.
  const std::vector<int32_t> candidates = MedianCandidates(rows, filters);
  std::vector<std::pair<uint32_t, uint64_t>> heaviest;
  reader.Read(dir + "/" + s->treeFile, s->treeFile, [&](int32_t frame, const std::vector<PathFrame>& nodes) {
    // New paths can appear with any frame, so dist grows before it is indexed. A path gets a value
    // only from frames that contain it; absent frames do not count as zeros.
    if (s->dist.size() < reader.paths().size()) s->dist.resize(reader.paths().size());
    for (const PathFrame& f : nodes) {
      PathDistribution& d = s->dist[f.path];
      ++d.frames;
      d.calls += f.calls;
      d.exclusive.Add(f.exclusive);
      d.inclusive.Add(f.inclusive);
    }
    if (!candidates.empty() && !std::binary_search(candidates.begin(), candidates.end(), frame)) return;
    heaviest.clear();
    for (const PathFrame& f : nodes) heaviest.emplace_back(f.path, f.exclusive);
    const size_t k = std::min(CaptureStats::kTopPerFrame, heaviest.size());
    std::partial_sort(heaviest.begin(), heaviest.begin() + static_cast<long>(k), heaviest.end(),
                      [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    s->topFrames.push_back(frame);
    // Pads short frames with UINT32_MAX entries, so each frame in topFrames owns exactly
    // kTopPerFrame entries of top.
    for (size_t i = 0; i < CaptureStats::kTopPerFrame; ++i) {
      s->top.push_back(i < k ? heaviest[i] : std::make_pair(UINT32_MAX, uint64_t{0}));
    }
  }, &s->problems);
  s->paths = reader.TakePaths();
  s->dist.resize(s->paths.size());
  s->treeFrames = reader.framesRead();
  // Rows now include the tree totals, so they are merged again before the final frame times are
  // taken. The frame filter is not applied to frameMs.
  MergeRows(&rows);
  s->frameMs = FrameTimesOf(rows);
}

}  // namespace zym::report
