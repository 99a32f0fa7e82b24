// The shared grammar of the text files: frame headers and record lines, and
// the id maps in their plain and keyed forms.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zym {

// Writes the two-byte keyed-map header when a key is present now.
void WriteIdMapHeader(FILE* file);

// Appends one id map entry in the form matching the key present now.
void WriteIdMapEntry(FILE* file, uint32_t id, std::string_view name);

// The same entry as bytes, for writers that build a whole map in memory.
void AppendIdMapEntry(std::string& out, uint32_t id, std::string_view name);
void AppendIdMapHeader(std::string& out);

// Appends "#<frame>\r\n".
void AppendFrameHeader(std::string& out, int frame);

}  // namespace zym
