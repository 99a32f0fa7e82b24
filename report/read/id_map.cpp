/*
 * Reads a map from numeric ids to names, with the file's first two bytes choosing between the
 * keyed binary form and plain "id,name" lines. ReadKeyed goes on from the open handle, while plain
 * text is opened again from its start through LineReader. Both feed one Builder, which fills the
 * IdMap and reports oddities to Problems. CheckAnchors has to follow the last Add, since it looks
 * its ids up in the filled map.
 */
#include "report/read/id_map.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "report/read/channel_files.h"
#include "report/read/line_reader.h"

namespace zym::report {
namespace {

// The whole text must be one decimal number that fits 32 bits: "12x" stops short of end and
// "4294967296" is out of range, so both fail.
bool ParseId(std::string_view text, uint32_t* id) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *id);
  return ec == std::errc() && ptr == end;
}

// Names are text; decoded with a wrong key they turn into control bytes.
bool IsText(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

class Builder {
 public:
  Builder(IdMap* map, const std::string& shown, const IdMapOptions& options, Problems* problems)
      : map_(map), shown_(shown), options_(options), problems_(problems) {}

  void Add(uint32_t id, std::string name, uint64_t line) {
    // Without a comma find gives npos, and substr then keeps the whole name.
    if (options_.firstFieldOnly) name = name.substr(0, name.find(','));
    // Warns once per map, as a wrong key can garble name after name; the name is stored all the
    // same.
    if (!IsText(name) && !warnedText_) {
      warnedText_ = true;
      problems_->Add(shown_, line,
                     "id " + std::to_string(id) + " has a name that is not text (\"" + Excerpt(name) + "\")" +
                         (map_->keyed ? ": wrong --key?" : ""));
    }
    // emplace leaves an existing entry alone, so the first name wins: "5,A" then "5,B" keeps A and
    // reports both. An exact repeat passes silently.
    auto [it, inserted] = map_->names.emplace(id, name);
    if (!inserted && it->second != name) {
      problems_->Add(shown_, line,
                     "id " + std::to_string(id) + " named twice (\"" + Excerpt(it->second) + "\", then \"" +
                         Excerpt(name) + "\")");
    }
  }

  void CheckAnchors() {
    for (const auto& [id, expected] : options_.anchors) {
      const std::string* got = map_->Find(id);
      // An anchor id the map lacks passes; the first one with a differing name ends the check.
      if (got != nullptr && *got != expected) {
        if (map_->keyed) map_->wrongKey = true;
        problems_->Add(shown_, 0,
                       "id " + std::to_string(id) + " should be named \"" + expected + "\" but reads \"" +
                           Excerpt(*got) + "\"" + (map_->keyed ? ": wrong --key" : ""));
        return;
      }
    }
  }

 private:
  IdMap* map_;
  const std::string& shown_;
  const IdMapOptions& options_;
  Problems* problems_;
  bool warnedText_ = false;
};

// Expects the handle just past the two marker bytes, and a key that is set and not empty, because
// its size is a divisor below.
void ReadKeyed(FILE* f, const std::string& shown, const IdMapOptions& options, Builder* builder,
               Problems* problems) {
  const std::string& key = *options.key;
  uint64_t offset = 2;
  uint64_t entry = 0;
  std::string name;
  for (;;) {
    unsigned char head[6];
    const size_t got = std::fread(head, 1, sizeof head, f);
    if (got == 0) return;
    ++entry;
    if (got < sizeof head) {
      problems->Add(shown, 0, "entry " + std::to_string(entry) + " at byte " + std::to_string(offset) +
                                  " is truncated (" + std::to_string(got) + " of 6 header bytes)");
      return;
    }
    // Low byte first: 01 02 00 00 is 1 + 2 * 256 = 513. The cast keeps a top byte of 0x80 or more
    // from being shifted into the sign bit of an int.
    const uint32_t id = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
    const uint32_t length = head[4] | head[5] << 8;
    name.resize(length);
    const size_t nameGot = length == 0 ? 0 : std::fread(name.data(), 1, length, f);
    if (nameGot < length) {
      problems->Add(shown, 0, "entry " + std::to_string(entry) + " (id " + std::to_string(id) + ") at byte " +
                                  std::to_string(offset) + " is truncated (" + std::to_string(nameGot) + " of " +
                                  std::to_string(length) + " name bytes)");
      return;
    }
    // The key starts over with each name: under a 3-byte key, name[4] is XORed with key[1].
    for (size_t i = 0; i < length; ++i) name[i] = static_cast<char>(name[i] ^ key[i % key.size()]);
    builder->Add(id, name, 0);
    offset += sizeof head + length;
  }
}

}  // namespace

std::string IdMap::NameOr(uint32_t id) const {
  const std::string* name = Find(id);
  return name != nullptr ? *name : "#" + std::to_string(id);
}

IdMap ReadIdMap(const std::string& path, const std::string& shown, const IdMapOptions& options, Problems* problems) {
  IdMap map;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened is not a problem here; the caller sees present still false.
  if (f == nullptr) return map;
  map.present = true;
  unsigned char magic[2] = {0, 0};
  const size_t got = std::fread(magic, 1, 2, f);
  map.keyed = got == 2 && magic[0] == 0x42 && magic[1] == 0x01;
  Builder builder(&map, shown, options, problems);
  if (map.keyed) {
    if (!options.key || options.key->empty()) {
      problems->Add(shown, 0, "keyed id map: give its key with --key");
    } else {
      ReadKeyed(f, shown, options, &builder, problems);
      builder.CheckAnchors();
    }
    std::fclose(f);
    return map;
  }
  std::fclose(f);

  LineReader reader;
  std::string error;
  if (!reader.Open(path, &error)) {
    problems->Add(shown, 0, "cannot read: " + error);
    return map;
  }
  std::string_view line;
  while (reader.Next(&line)) {
    const uint64_t n = reader.lineNumber();
    if (reader.tooLong()) {
      problems->Add(shown, n, "line longer than " + std::to_string(LineReader::kMaxLine) + " bytes");
      continue;
    }
    // A last line without its end may have lost part of its name, so it is dropped rather than
    // stored.
    if (reader.unterminated()) {
      problems->Add(shown, n, "truncated last line (no line end)");
      continue;
    }
    if (LooksBinary(line)) {
      problems->Add(shown, n, "binary data where an \"id,name\" line belongs");
      continue;
    }
    // A wrong line end is only reported; the line is still parsed.
    if (!options.lfLines && !reader.hadCr()) problems->Add(shown, n, "line ends in LF without CR");
    const size_t comma = line.find(',');
    uint32_t id = 0;
    if (comma == std::string_view::npos || !ParseId(line.substr(0, comma), &id)) {
      problems->Add(shown, n, "malformed line \"" + Excerpt(line) + "\" (want \"id,name\")");
      continue;
    }
    builder.Add(id, std::string(line.substr(comma + 1)), n);
  }
  if (reader.readError()) problems->Add(shown, 0, "read error");
  builder.CheckAnchors();
  return map;
}

}  // namespace zym::report
