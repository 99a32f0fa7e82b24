/*
 * Supplies the file side of the tests: temporary folders that clean up after themselves, small
 * queries that report failure through their result, and readers that turn capture bytes into
 * lines, id maps, frame blocks and tree lines. MakeTempDir notes each folder in one list guarded
 * by a mutex, and an exit handler set up by the first note empties it. The text readers build on
 * CrlfLines, so a caller usually reads the bytes, splits them into blocks and then parses each
 * line.
 */
#include "testing/capture_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace zym::testing {

namespace fs = std::filesystem;

namespace {

// The process id says whose paths these are, and 0 means that nothing has been noted yet.
struct MadeFolders {
  std::mutex lock;
  std::vector<fs::path> paths;
  long pid = 0;
};

long ThisProcess() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

// Never freed: the exit handler reads it after other statics are gone.
MadeFolders& Made() {
  static MadeFolders* made = new MadeFolders();
  return *made;
}

// A test run leaves no folder behind when it ends normally; a crash keeps its
// folder for a look, and ZYM_KEEP_TEST_FILES keeps them all. Only the process
// that made a folder removes it (a forked child shares the list).
void RemoveMadeFolders() {
  if (std::getenv("ZYM_KEEP_TEST_FILES") != nullptr) return;
  MadeFolders& made = Made();
  std::lock_guard<std::mutex> hold(made.lock);
  if (made.pid != ThisProcess()) return;
  for (const fs::path& p : made.paths) {
    // A folder that cannot be removed is passed over, so the rest are still tried.
    std::error_code ignored;
    fs::remove_all(p, ignored);
  }
  made.paths.clear();
}

void Remember(const fs::path& p) {
  MadeFolders& made = Made();
  std::lock_guard<std::mutex> hold(made.lock);
  // A forked child arrives here with its parent's id and paths, so it drops the paths, which are
  // the parent's to remove. It inherits the exit handler as well, so only the very first call,
  // with pid 0, registers one.
  if (made.pid != ThisProcess()) {
    made.paths.clear();
    if (made.pid == 0) std::atexit(RemoveMadeFolders);
    made.pid = ThisProcess();
  }
  made.paths.push_back(p);
}

}  // namespace

// Returns an empty string if no folder could be made in 100 tries. A name that exists already
// makes create_directory return false, which leads to another random number, so a folder is never
// shared.
std::string MakeTempDir(const std::string& prefix) {
  std::random_device rd;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = base / (prefix + "-" + std::to_string(rd()));
    if (fs::create_directory(p, ec)) {
      Remember(p);
      return p.string();
    }
  }
  return std::string();
}

std::string ReadFileBytes(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, not an exception. The system lists entries
  // in no set order, hence the sort below.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

long long FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(size);
}

bool MakeDir(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // create_directories returns false for a folder that was there already, so success is judged by
  // whether the folder exists now.
  return fs::is_directory(path, ec);
}

// A closing "\r\n" adds no empty last line, but an empty line in the middle is kept:
// "a\r\n\r\nb\r\n" gives "a", "" and "b". Text after the last break counts as a line.
std::vector<std::string> CrlfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::map<uint32_t, std::string> ReadIdMap(const std::string& bytes, const std::string& key) {
  std::map<uint32_t, std::string> map;
  if (bytes.size() >= 2 && bytes[0] == '\x42' && bytes[1] == '\x01') {
    size_t at = 2;
    // Each entry needs six bytes before its name. The key test also keeps the modulo below from
    // dividing by zero.
    while (at + 6 <= bytes.size() && !key.empty()) {
      uint32_t id = 0;
      // Both numbers are little-endian whatever the host: id bytes 01 02 00 00 give 1 + 2 * 256 =
      // 513.
      for (int i = 0; i < 4; ++i) id |= uint32_t(uint8_t(bytes[at + size_t(i)])) << (8 * i);
      const size_t length = size_t(uint8_t(bytes[at + 4])) | size_t(uint8_t(bytes[at + 5])) << 8;
      at += 6;
      if (at + length > bytes.size()) break;
      std::string name = bytes.substr(at, length);
      for (size_t i = 0; i < name.size(); ++i) name[i] = char(name[i] ^ key[i % key.size()]);
      map[id] = name;
      at += length;
    }
    return map;
  }
  for (const std::string& line : CrlfLines(bytes)) {
    const size_t comma = line.find(',');
    // Only the first comma splits the line, so a name may hold commas itself.
    if (comma == 0 || comma == std::string::npos) break;
    map[uint32_t(std::stoul(line.substr(0, comma)))] = line.substr(comma + 1);
  }
  return map;
}

std::map<std::string, uint32_t> IdsByName(const std::map<uint32_t, std::string>& map) {
  std::map<std::string, uint32_t> ids;
  // The map runs in rising id order, so for 3 -> "A" and 9 -> "A" the later write leaves "A" -> 9.
  for (const auto& [id, name] : map) ids[name] = id;
  return ids;
}

std::vector<std::string> CrlfLinesOnceWritten(const std::string& path, size_t lines) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::vector<std::string> found = CrlfLines(ReadFileBytes(path));
    // After five seconds the lines found so far are returned, even if too few, so the caller must
    // check the count.
    if (found.size() >= lines || std::chrono::steady_clock::now() > deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<FrameBlock> ReadFrameBlocks(const std::string& text) {
  std::vector<FrameBlock> blocks;
  for (const std::string& line : CrlfLines(text)) {
    if (!line.empty() && line[0] == '#') {
      blocks.push_back(FrameBlock{std::atoi(line.c_str() + 1), {}});
    } else if (!blocks.empty()) {
      blocks.back().lines.push_back(line);
    }
  }
  return blocks;
}

bool ParseTreeLine(const std::string& line, TreeLine* out) {
  unsigned long long f[5];
  size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    // stoull would accept leading spaces or a sign, so a digit is demanded first. "2,7,31,1500,4"
    // passes; "2, 7,31,1500,4" and a line with a sixth field fail, and out is then left untouched.
    if (at >= line.size() || line[at] < '0' || line[at] > '9') return false;
    size_t used = 0;
    f[i] = std::stoull(line.substr(at), &used);
    at += used;
    if (i < 4) {
      if (at >= line.size() || line[at] != ',') return false;
      ++at;
    }
  }
  if (at != line.size()) return false;
  *out = TreeLine{int(f[0]), uint32_t(f[1]), uint32_t(f[2]), uint32_t(f[3]), uint32_t(f[4])};
  return true;
}

}  // namespace zym::testing
