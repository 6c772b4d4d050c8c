// Command-line arguments: operands and options in any order, "--name value"
// or "--name=value", "--" ends the options, "-" is an operand.
#ifndef PCX_HOST_TOOL_ARGUMENTS_H
#define PCX_HOST_TOOL_ARGUMENTS_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pcx::tool {

class Arguments {
 public:
  // valued: the options that take a value; flags: those that do not.
  Arguments(int argc, char** argv, int first, const std::set<std::string>& valued,
            const std::set<std::string>& flags);

  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] const std::vector<std::string>& operands() const { return operands_; }
  [[nodiscard]] bool has(const std::string& name) const { return options_.count(name) != 0; }
  [[nodiscard]] std::optional<std::string> value(const std::string& name) const;
  // An integer option within [low, high]; error() is set when malformed.
  [[nodiscard]] std::optional<std::int64_t> integer(const std::string& name, std::int64_t low,
                                                    std::int64_t high);

 private:
  std::vector<std::string> operands_;
  std::map<std::string, std::string> options_;
  std::string error_;
};

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_ARGUMENTS_H
