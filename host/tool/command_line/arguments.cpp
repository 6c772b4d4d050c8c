/*
 * Sorts argv into operands and options in one pass, then answers look-ups by option name. The
 * constructor stops at the first mistake and leaves a sentence in error_; what it stored before
 * that stays, and the arguments after it are not read. integer() builds on value() and can set
 * error_ later, during a look-up.
 */
#include "host/tool/command_line/arguments.h"

#include <cerrno>
#include <cstdlib>

#include "host/tool/command_line/usage.h"

namespace pcx::tool {

Arguments::Arguments(int argc, char** argv, int first, const std::set<std::string>& valued,
                     const std::set<std::string>& flags) {
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (optionsEnded || a == "-" || a.size() < 2 || a[0] != '-') {
      operands_.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = a, text;
    bool inlineValue = false;
    // Only a double-dash name is split, at its first '=': --out=a=b gives --out and a=b, while
    // -o=x is looked up whole.
    if (const auto eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
      name = a.substr(0, eq);
      text = a.substr(eq + 1);
      inlineValue = true;
    }
    if (valued.count(name) != 0) {
      if (!inlineValue) {
        if (i + 1 >= argc) {
          error_ = "option " + name + " needs a value";
          return;
        }
        // The next argument is taken as it stands, even when it starts with a dash or is "--".
        text = argv[++i];
      }
      options_[name] = text;
    } else if (flags.count(name) != 0) {
      if (inlineValue) {
        error_ = "option " + name + " takes no value";
        return;
      }
      options_[name] = text;
    } else {
      std::vector<std::string> known(valued.begin(), valued.end());
      known.insert(known.end(), flags.begin(), flags.end());
      error_ = "unknown option " + name + DidYouMean(name, known);
      return;
    }
  }
}

std::optional<std::string> Arguments::value(const std::string& name) const {
  const auto it = options_.find(name);
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> Arguments::integer(const std::string& name, std::int64_t low,
                                               std::int64_t high) {
  const auto text = value(name);
  if (!text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text->c_str(), &end, 10);
  // The end checks refuse an empty text and trailing characters, as in 12x; errno, cleared above,
  // reveals an overflow, which strtoll clamps. An absent option also gives nullopt but leaves
  // error_ alone.
  if (errno != 0 || end == text->c_str() || *end != '\0' || v < low || v > high) {
    error_ = "option " + name + " needs a number from " + std::to_string(low) + " to " + std::to_string(high);
    return std::nullopt;
  }
  return v;
}

}  // namespace pcx::tool
