#include "agent/base/record_format.h"

#include <charconv>

#include "agent/base/named_locks.h"
#include "agent/base/session.h"

namespace zym {
namespace {

void AppendLittleEndian(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

template <class T>
void AppendNumber(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

IdMapForm CurrentIdMapForm() {
  LockHold hold(WriteLock());
  const ProfilerSession& s = Session();
  return IdMapForm{s.hasIdMapKey ? s.idMapKey : std::string()};
}

void AppendIdMapHeader(std::string& out, const IdMapForm& form) {
  if (form.Keyed()) out.append("\x42\x01", 2);
}

void AppendIdMapEntry(std::string& out, const IdMapForm& form, uint32_t id, std::string_view name) {
  // A CR or LF inside a name would end its line early and let the rest read
  // as an entry of its own: each is written as a space, in both forms.
  const auto printed = [](char c) { return c == '\r' || c == '\n' ? ' ' : c; };
  if (!form.Keyed()) {
    AppendNumber(out, id);
    out.push_back(',');
    for (char c : name) out.push_back(printed(c));
    out.append("\r\n");
    return;
  }
  // The length field is 16 bits: a longer name is cut rather than letting
  // the length wrap and desynchronise every later entry.
  if (name.size() > 0xFFFF) name = name.substr(0, 0xFFFF);
  AppendLittleEndian(out, id, 4);
  AppendLittleEndian(out, name.size(), 2);
  const std::string& key = form.key;
  for (size_t i = 0; i < name.size(); ++i) out.push_back(char(printed(name[i]) ^ key[i % key.size()]));
}

void WriteIdMapHeader(FILE* file, const IdMapForm& form) {
  if (file == nullptr) return;
  std::string out;
  AppendIdMapHeader(out, form);
  if (!out.empty()) std::fwrite(out.data(), 1, out.size(), file);
}

void WriteIdMapEntry(FILE* file, const IdMapForm& form, uint32_t id, std::string_view name) {
  if (file == nullptr) return;
  std::string out;
  AppendIdMapEntry(out, form, id, name);
  std::fwrite(out.data(), 1, out.size(), file);
}

void AppendIdMapHeader(std::string& out) { AppendIdMapHeader(out, CurrentIdMapForm()); }
void AppendIdMapEntry(std::string& out, uint32_t id, std::string_view name) {
  AppendIdMapEntry(out, CurrentIdMapForm(), id, name);
}
void WriteIdMapHeader(FILE* file) { WriteIdMapHeader(file, CurrentIdMapForm()); }
void WriteIdMapEntry(FILE* file, uint32_t id, std::string_view name) {
  WriteIdMapEntry(file, CurrentIdMapForm(), id, name);
}

void AppendFrameHeader(std::string& out, int frame) {
  out.push_back('#');
  AppendNumber(out, frame);
  out.append("\r\n");
}

void AppendRecordLine(std::string& out, int level, uint32_t id, int64_t value) {
  AppendNumber(out, level);
  out.push_back(',');
  AppendNumber(out, id);
  out.append(",0,");
  AppendNumber(out, value);
  out.append("\r\n");
}

}  // namespace zym
