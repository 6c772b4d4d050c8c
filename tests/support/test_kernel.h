// The test kernel: a second implementation of the imaging kernel's services,
// linked in place of the stand-in kernel. Files live in memory; every call is
// logged with its arguments and result; faults can be injected at the Nth
// allocation, read, write or seek; every block and handle is accounted for.
#ifndef PCX_TESTS_SUPPORT_TEST_KERNEL_H
#define PCX_TESTS_SUPPORT_TEST_KERNEL_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pcx::test {

using Bytes = std::vector<std::uint8_t>;

struct TestKernel {
  // In-memory files by name.
  std::map<std::string, Bytes> files;
  // Every service call, e.g. "Alloc(4100)", "Read(3,4100)=130", "Free(4100)".
  std::vector<std::string> log;

  // Faults. Counters are 1-based; 0 means never.
  int failAllocAt = 0;        // the Nth KernelAlloc returns null
  int failAllocFrom = 0;      // every KernelAlloc from the Nth on returns null
  std::uint32_t allocLimit = 0xFFFFFFFFu;  // larger requests return null
  int shortReadAt = 0;        // the Nth KernelRead transfers shortBy fewer bytes
  int shortWriteAt = 0;       // the Nth KernelWrite likewise
  std::int32_t shortBy = -1;  // -1: nothing at all is transferred
  int failSeekAt = 0;         // the Nth KernelSeek returns -1
  int failWritesFrom = 0;     // every KernelWrite from the Nth on transfers nothing
  int failOpenAt = 0;         // the Nth KernelOpen returns -1
  int failCloseAt = 0;        // the Nth KernelClose fails (it still releases the handle)
  // Another writer: just before the Nth KernelOpen, the file it names comes
  // to hold appearing (created where it was missing).
  int appearAtOpen = 0;
  Bytes appearing;
  bool knowsCreateNew = true;  // false: PCX_OPEN_CREATE_NEW fails, as in a kernel without it
  // A crash: the Nth KernelWrite is the last that reaches the files, and only
  // part of it may; crashedFiles then holds the files as a reader
  // after the crash would find them, and every later write transfers nothing.
  enum class Cut { kNothing, kHalf, kWhole };
  int crashAtWrite = 0;
  // How much of the last write lands. A write over bytes the file already
  // has tears only where a kill can tear it, at a 4096-byte page of the file.
  Cut crashCut = Cut::kWhole;
  bool crashed = false;
  std::map<std::string, Bytes> crashedFiles;
  std::int32_t conversionStartResult = 1;
  // From the Nth KernelRead on, each delivers only half of what it could
  // and reports the whole count asked for; 0 means never.
  int overReportFrom = 0;
  // Quota of bytes the files may occupy, in 4096-byte blocks as a file system
  // with holes counts them; -1 for none. A write needing a block beyond it
  // is short.
  std::int64_t quotaBlocks = -1;

  // Accounting.
  int allocCount = 0, readCount = 0, writeCount = 0, seekCount = 0, openCount = 0, closeCount = 0;
  // Where each KernelWrite began, in call order.
  std::vector<std::uint64_t> writePositions;
  std::map<const void*, std::uint32_t> liveBlocks;
  std::map<std::int32_t, std::string> openHandles;
  // Whether any injected fault fired, and the log's length when it did.
  bool faultFired = false;
  std::size_t faultIndex = 0;
  // Off for fuzzing and benchmarks: no call is logged.
  bool logging = true;

  void Log(std::string entry) {
    if (logging) log.push_back(std::move(entry));
  }
  void Fire() {
    if (!faultFired) faultIndex = log.size();
    faultFired = true;
  }

  static TestKernel& Get();
  // Forgets files, log, faults and accounting.
  void Reset();
  // Starts the counters and the log afresh, keeping files and faults.
  // Handles start again at 3 when none is open.
  void ResetCounters();
  // Opens a file for a test directly (not logged), as the host does for fltInfo.
  std::int32_t OpenForTest(const std::string& name);
  // Log entries whose name (the text before '(') is one of names.
  [[nodiscard]] std::vector<std::string> Calls(const std::vector<std::string>& names) const;
  [[nodiscard]] bool Balanced() const { return liveBlocks.empty() && openHandles.empty(); }
};

inline TestKernel& Tk() { return TestKernel::Get(); }

}  // namespace pcx::test

#endif  // PCX_TESTS_SUPPORT_TEST_KERNEL_H
