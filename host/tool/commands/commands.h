// The pcx subcommands. Each returns the process's exit code: 0 only on
// success; failures print one sentence on stderr.
#ifndef PCX_HOST_TOOL_COMMANDS_H
#define PCX_HOST_TOOL_COMMANDS_H

#include <string>

namespace pcx::tool {

int InfoCommand(int argc, char** argv);
int DecodeCommand(int argc, char** argv);
int EncodeCommand(int argc, char** argv);
int SplitCommand(int argc, char** argv);
int PagesCommand(int argc, char** argv);
int RepairCommand(int argc, char** argv);
int VersionCommand(int argc, char** argv);

// Prints "pcx: message" on stderr and answers the exit code 1.
int Fail(const std::string& message);
// The same for a command line that cannot be carried out as given: exit code 2.
int UsageError(const std::string& message);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_COMMANDS_H
