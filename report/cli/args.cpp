/*
 * Turns argv into a ParsedArgs and then into typed values. ParseArgs knows just which options
 * exist and whether they take a value; FiltersFrom and TakeNumber check the values afterwards. A
 * failure fills the error text and returns false, and the caller passes that text to ArgumentError
 * for the exit status.
 */
#include "report/cli/args.h"

#include <charconv>

namespace zym::report {

const std::vector<OptionSpec> kFilterOptions = {
    {"--name", nullptr, true}, {"--depth", nullptr, true}, {"--frames", nullptr, true}};

const std::string* ParsedArgs::Value(const char* name) const {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

bool ParseArgs(int argc, char** argv, int first, const std::string& command, const std::vector<OptionSpec>& options,
               ParsedArgs* out, std::string* error) {
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    // Parsing goes on after a help flag, so a later mistake still returns false; the caller has to
    // look at help first.
    if (arg == "-h" || arg == "--help") {
      out->help = true;
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      out->positional.push_back(arg);
      continue;
    }
    const OptionSpec* option = nullptr;
    for (const OptionSpec& o : options) {
      if (arg == o.name || (o.alias != nullptr && arg == o.alias)) option = &o;
    }
    if (option == nullptr) {
      *error = command + " takes no option " + arg;
      return false;
    }
    // Values are stored under the main name, so "-o a --output b" counts as given twice.
    if (out->values.count(option->name)) {
      *error = std::string(option->name) + " given twice";
      return false;
    }
    if (!option->takesValue) {
      out->values[option->name] = "";
      continue;
    }
    if (i + 1 >= argc) {
      *error = arg + " needs a value";
      return false;
    }
    // The next argument is taken as it stands, even with a leading dash: "--frame -5" gives "-5".
    out->values[option->name] = argv[++i];
  }
  return true;
}

bool FiltersFrom(const ParsedArgs& args, Filters* f, std::string* error) {
  if (const std::string* name = args.Value("--name")) {
    if (name->empty()) {
      *error = "--name needs some text";
      return false;
    }
    f->name = *name;
  }
  if (const std::string* value = args.Value("--depth")) {
    uint32_t d = 0;
    auto [p, ec] = std::from_chars(value->data(), value->data() + value->size(), d);
    // The end pointer check refuses trailing text such as "3x", and parsing into an unsigned type
    // refuses "-1".
    if (value->empty() || ec != std::errc() || p != value->data() + value->size() || d == 0) {
      *error = "--depth wants a whole number from 1, not '" + *value + "'";
      return false;
    }
    f->depth = d;
  }
  if (const std::string* frames = args.Value("--frames")) return ParseFrameRange(*frames, f, error);
  return true;
}

bool TakeNumber(const ParsedArgs& args, const char* name, long long min, long long max, std::optional<long long>* out,
                std::string* error) {
  const std::string* value = args.Value(name);
  // An absent option succeeds and leaves out untouched, so the optional tells the caller whether a
  // number was given.
  if (value == nullptr) return true;
  long long v = 0;
  auto [p, ec] = std::from_chars(value->data(), value->data() + value->size(), v);
  if (value->empty() || ec != std::errc() || p != value->data() + value->size() || v < min || v > max) {
    *error = std::string(name) + " needs a whole number" + (min == 1 ? " from 1" : "") + ", not '" + *value + "'";
    return false;
  }
  *out = v;
  return true;
}

int ArgumentError(FILE* err, const std::string& command, const std::string& message) {
  // The temporary string lives until the fprintf call ends. An empty command gives "see
  // 'zym-report --help'".
  std::fprintf(err, "zym-report: %s\nsee 'zym-report %s--help'\n", message.c_str(),
               command.empty() ? "" : (command + " ").c_str());
  return 2;
}

}  // namespace zym::report
