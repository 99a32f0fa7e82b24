// What every command's line shares: its options read against the list of
// those it takes, the filters, numbers, and the one-line refusal.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/analyze/capture.h"
#include "report/analyze/filters.h"

namespace zym::report {

struct OptionSpec {
  const char* name;   // "--output"
  const char* alias;  // "-o", or nullptr
  bool takesValue;
};

// The filter options, for the commands that take them.
extern const std::vector<OptionSpec> kFilterOptions;

struct ParsedArgs {
  bool help = false;
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // by the option's name; "" for a flag
  bool Has(const char* name) const { return values.count(name) > 0; }
  const std::string* Value(const char* name) const;
};

// Reads argv[first] on: an option the command does not take, one without
// its value and one given twice are refused with a one-line message. "-h"
// and "--help" set help. A lone "-" is a positional argument.
bool ParseArgs(int argc, char** argv, int first, const std::string& command, const std::vector<OptionSpec>& options,
               ParsedArgs* out, std::string* error);

// The filters given; false with a message when a value is bad.
bool FiltersFrom(const ParsedArgs& args, Filters* filters, std::string* error);

// A whole number in [min, max]; false with a message naming the option.
bool TakeNumber(const ParsedArgs& args, const char* name, long long min, long long max, std::optional<long long>* out,
                std::string* error);

// The command's outcome on an argument error: the message and where the
// usage is, on err; exit status 2.
int ArgumentError(FILE* err, const std::string& command, const std::string& message);

}  // namespace zym::report
