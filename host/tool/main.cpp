// pcx: reads and writes PCX images and DCX multi-page files through the PCX
// filter, loaded at run time as the imaging toolkit loads it.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/tool/commands.h"
#include "host/tool/interrupts.h"

namespace {

constexpr const char* kUsage =
    "usage: pcx COMMAND [OPTIONS] ...\n"
    "\n"
    "commands:\n"
    "  info FILE...            describe every page of PCX and DCX files\n"
    "  decode FILE OUT         write a page as PNG or PNM (by OUT's extension)\n"
    "  encode IN... OUT        write PNG or PNM images as a PCX file or DCX pages\n"
    "  split FILE OUT          write the pages of a DCX file as PCX files, as stored\n"
    "  pages IN... OUT         join, pick, reorder or drop pages, as stored (also: join)\n"
    "  repair FILE [OUT]       mend a damaged DCX file, keeping every intact page\n"
    "\n"
    "  version                 print the version (also --version)\n"
    "\n"
    "Run 'pcx COMMAND --help' for the options of a command.\n"
    "Exit status: 0 success, 1 failure, 2 usage error, 128+N after signal N.\n";

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file size limit then fails the write (EFBIG), which is reported, rather
  // than killing the process halfway through a page.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  pcx::tool::InstallInterruptHandlers();
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  if (command == "--version" || command == "version") return pcx::tool::VersionCommand(argc, argv);
  if (command == "info") return pcx::tool::InfoCommand(argc, argv);
  if (command == "decode") return pcx::tool::DecodeCommand(argc, argv);
  if (command == "encode") return pcx::tool::EncodeCommand(argc, argv);
  if (command == "split") return pcx::tool::SplitCommand(argc, argv);
  if (command == "pages" || command == "join") return pcx::tool::PagesCommand(argc, argv);
  if (command == "repair") return pcx::tool::RepairCommand(argc, argv);
  std::fprintf(stderr, "pcx: unknown command '%s'\n%s", command.c_str(), kUsage);
  return 2;
}
