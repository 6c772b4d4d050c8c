// pcx --version: the tool's version, and the filter and kernel libraries
// that answered, with their versions, so a user can tell which were loaded.
#include <cstdio>
#include <string>

#include "host/tool/command_line/arguments.h"
#include "host/tool/commands/commands.h"
#include "host/tool/filter_access/filter_library.h"
#include "host/tool/command_line/usage.h"
#include "kernel/services.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "host/kernel/host_files.h"
#endif

namespace pcx::tool {

namespace {

#if !defined(_WIN32)
// The file a loaded function comes from, links resolved.
std::string LibraryOf(const void* function) {
  Dl_info info{};
  if (dladdr(function, &info) == 0 || info.dli_fname == nullptr) return "?";
  char resolved[PATH_MAX];
  // Both choices are copied into the returned string, so the local buffer may go. When realpath
  // fails, the name the loader gave is used unresolved.
  return realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
}

// "1.0" of ".../libpcxfilter.so.1.0".
std::string VersionInName(const std::string& path) {
  const std::size_t at = path.rfind(".so.");
  // The last ".so." counts, and 4 is its length. A name without it, such as a plain
  // libpcxfilter.so, is "unversioned".
  return at == std::string::npos ? "unversioned" : path.substr(at + 4);
}
#endif

}  // namespace

int VersionCommand(int argc, char** argv) {
  Arguments args(argc, argv, 2, {"--filter"}, {"--help"});
  // Errors are tested before --help here, so a bad option next to --help is still a usage error.
  if (!args.error().empty()) return UsageError(args.error());
  if (!args.operands().empty()) return UsageError("version takes no operand (only --filter PATH), not '" + args.operands()[0] + "'");
  if (args.has("--help")) {
    PrintHelp("usage: pcx version [--filter PATH]  (also --version, -V)\n"
              "Prints the version of pcx and of the filter and kernel libraries it loads,\n"
              "with the file each was loaded from.\n",
              stdout);
    return 0;
  }
  // Printed before the filter is opened, so the tool's own version appears even when loading fails
  // and the status is 1.
  std::printf("pcx %s\n", PCX_VERSION);
  const std::string filterPath = args.value("--filter").value_or("");
  FilterLibrary filter;
  std::string error;
  if (!filter.Open(FilterPath(filterPath), error)) {
    std::printf("filter: not loaded (%s)\n", error.c_str());
    return 1;
  }
#if !defined(_WIN32)
  // The path is found from a function's address, which tells the file really loaded and not the
  // one asked for. The filter must still be open at this point.
  const std::string filterFile = LibraryOf(reinterpret_cast<const void*>(filter.save));
  const std::string kernelFile = LibraryOf(reinterpret_cast<const void*>(&KernelOpen));
  // The filter's version is read from its file name, while the kernel library reports its own.
  std::printf("filter %s (%s)\nkernel %s (%s)\n", VersionInName(filterFile).c_str(), filterFile.c_str(),
              PcxKernelVersion(), kernelFile.c_str());
#else
  std::printf("filter loaded\n");
#endif
  return 0;
}

}  // namespace pcx::tool
