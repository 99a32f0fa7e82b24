// The shared grammar of the text files: frame headers and record lines, and
// the id maps in their plain and keyed forms.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "include/zym_records.h"

namespace zym {

// An id map's form: plain, or keyed with this key. A writer takes one copy
// for a whole map, so that a key replaced meanwhile (MarkStartTime on the
// main thread) can neither mix the two forms in one file nor be seen half
// replaced.
struct IdMapForm {
  std::string key;  // empty: plain
  bool Keyed() const { return !key.empty(); }
};

// The form in force now, copied under the "write" lock, under which the
// key is replaced. Any thread.
IdMapForm CurrentIdMapForm();

// The two-byte keyed-map header (nothing for the plain form), and one entry.
void AppendIdMapHeader(std::string& out, const IdMapForm& form);
void AppendIdMapEntry(std::string& out, const IdMapForm& form, uint32_t id, std::string_view name);
void WriteIdMapHeader(FILE* file, const IdMapForm& form);
void WriteIdMapEntry(FILE* file, const IdMapForm& form, uint32_t id, std::string_view name);

// The same in the form in force now, for a writer of single entries.
void WriteIdMapHeader(FILE* file);
void WriteIdMapEntry(FILE* file, uint32_t id, std::string_view name);
void AppendIdMapEntry(std::string& out, uint32_t id, std::string_view name);
void AppendIdMapHeader(std::string& out);

// Appends "#<frame>\r\n".
void AppendFrameHeader(std::string& out, int frame);

// One record line, "<level>,<id>,0,<value>\r\n", as the statistics and
// value files hold them.
void AppendRecordLine(std::string& out, int level, uint32_t id, int64_t value);

}  // namespace zym
