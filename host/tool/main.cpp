// pcx: reads and writes PCX images and DCX multi-page files through the PCX
// filter, loaded at run time as the imaging toolkit loads it.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "host/tool/commands/commands.h"
#include "host/tool/file_safety/interrupts.h"
#include "host/tool/command_line/usage.h"

namespace {

// Goes to stdout with status 0 when help is asked for, and to stderr with status 2 when the
// command is absent or unknown.
constexpr const char* kUsage =
    "usage: pcx COMMAND [OPTIONS] ...\n"
    "\n"
    "commands:\n"
    "  info FILE...            describe every page of PCX and DCX files\n"
    "  decode FILE OUT         write pages as PNG, PNM, TIFF or PDF (by OUT's name)\n"
    "  encode IN... OUT        PNG, PNM, TIFF, JPEG, GIF, BMP, WebP to PCX/DCX pages\n"
    "  split FILE OUT          write the pages of a DCX file as PCX files, as stored\n"
    "  pages IN... OUT         join, pick, reorder or drop pages as stored (or: join)\n"
    "  repair FILE [OUT]       mend a damaged DCX file, keeping every intact page\n"
    "\n"
    "  help [COMMAND]          print this, or the options of COMMAND\n"
    "  version                 print the version (also --version, -V)\n"
    "\n"
    "Run 'pcx help COMMAND' or 'pcx COMMAND --help' for the options of a command.\n"
    "Exit status: 0 success, 1 failure, 2 usage error, 128+N after signal N.\n";

// The words offered as corrections for a mistyped command. Dispatch does not read this list, so a
// command added to Run or main must be added here too to be suggested.
const std::vector<std::string> kCommands = {"info", "decode", "encode", "split", "pages", "join", "repair", "help",
                                            "version"};

// Hands argc and argv on whole, so argv[1] is still the command's name. -1 means no such command,
// and callers take any negative status that way, so a command must return zero or more. "help" and
// "version" are not known here; the callers deal with them first.
int Run(const std::string& command, int argc, char** argv) {
  if (command == "info") return pcx::tool::InfoCommand(argc, argv);
  if (command == "decode") return pcx::tool::DecodeCommand(argc, argv);
  if (command == "encode") return pcx::tool::EncodeCommand(argc, argv);
  if (command == "split") return pcx::tool::SplitCommand(argc, argv);
  if (command == "pages" || command == "join") return pcx::tool::PagesCommand(argc, argv);
  if (command == "repair") return pcx::tool::RepairCommand(argc, argv);
  return -1;
}

// "pcx: unknown command 'X'; did you mean 'Y'?" and the usage, exit 2.
int UnknownCommand(const std::string& command) {
  std::vector<std::string> known = kCommands;
  // A word with a leading dash is taken as a mistyped option, so "--versoin" is compared with the
  // two long options and not with the command names.
  if (command.rfind('-', 0) == 0) known = {"--help", "--version"};
  std::fprintf(stderr, "pcx: unknown %s '%s'%s\n", command.rfind('-', 0) == 0 ? "option" : "command",
               command.c_str(), pcx::tool::DidYouMean(command, known).c_str());
  pcx::tool::PrintHelp(kUsage, stderr);
  return 2;
}

// pcx help [COMMAND]: the usage, or COMMAND --help.
int HelpCommand(int argc, char** argv) {
  if (argc == 2) {
    pcx::tool::PrintHelp(kUsage, stdout);
    return 0;
  }
  if (argc > 3) return pcx::tool::UsageError("help takes one command, such as 'pcx help decode'");
  const std::string command = argv[2];
  if (command == "help") {
    pcx::tool::PrintHelp(kUsage, stdout);
    return 0;
  }
  char helpOption[] = "--help";
  // Turns 'pcx help decode' into 'pcx decode --help', so the command prints its own options. The
  // option is a local array because argv elements are writable char*, and the null ends the list
  // as in main's argv without being counted in the 3.
  char* helpArgv[] = {argv[0], argv[2], helpOption, nullptr};
  if (command == "version") return pcx::tool::VersionCommand(3, helpArgv);
  const int status = Run(command, 3, helpArgv);
  return status < 0 ? UnknownCommand(command) : status;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file size limit then fails the write (EFBIG), which is reported, rather
  // than killing the process halfway through a page.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // Comes before any command runs, so the handlers are in place by the time a command creates a
  // temporary file.
  pcx::tool::InstallInterruptHandlers();
  if (argc < 2) {
    pcx::tool::PrintHelp(kUsage, stderr);
    return 2;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    if (argc > 2) return pcx::tool::UsageError(command + " takes nothing after it; try 'pcx help " + argv[2] + "'");
    pcx::tool::PrintHelp(kUsage, stdout);
    return 0;
  }
  if (command == "help") return HelpCommand(argc, argv);
  if (command == "--version" || command == "-V" || command == "version") return pcx::tool::VersionCommand(argc, argv);
  const int status = Run(command, argc, argv);
  return status < 0 ? UnknownCommand(command) : status;
}
