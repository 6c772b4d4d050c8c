/*
 * Implements the Kernel functions in memory, with files as byte vectors, a heap that tracks its
 * live blocks and a log of calls. Open, close, read, write, seek and alloc each raise a counter
 * before comparing it with the fault settings, so calls are numbered from 1. Writes pass through
 * FitQuota and then ClaimBlocks, which model a disk of 4096-byte blocks. Handles, the next handle
 * number and the block sets live outside TestKernel, so Reset clears them separately.
 */
#include "tests/support/test_kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "filter/pcx_layout.h"
#include "kernel/services.h"

namespace pcx::test {

namespace {

// Holds the file by name, so two handles on one name share its bytes but keep their own positions.
struct Handle {
  std::string name;
  std::uint64_t position = 0;
  bool writable = false;
};

std::map<std::int32_t, Handle>& Handles() {
  static std::map<std::int32_t, Handle> handles;
  return handles;
}
std::int32_t& NextHandle() {
  static std::int32_t next = 3;
  return next;
}
// Blocks actually allocated in each file, as a file system with holes keeps them.
std::map<std::string, std::set<std::uint64_t>>& FileBlocks() {
  static std::map<std::string, std::set<std::uint64_t>> blocks;
  return blocks;
}
constexpr std::uint64_t kBlock = 4096;

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

std::int64_t UsedBlocks() {
  std::int64_t used = 0;
  for (const auto& [name, blocks] : FileBlocks()) used += static_cast<std::int64_t>(blocks.size());
  return used;
}

// How many of the count bytes at position fit the quota.
std::uint32_t FitQuota(const std::string& name, std::uint64_t position, std::uint32_t count) {
  TestKernel& k = Tk();
  // A negative quota means no limit. Nothing is claimed here: KernelWrite does that later, for the
  // bytes it really stores.
  if (k.quotaBlocks < 0 || count == 0) return count;
  std::set<std::uint64_t>& mine = FileBlocks()[name];
  std::int64_t free = k.quotaBlocks - UsedBlocks();
  std::uint64_t fits = 0;
  for (std::uint64_t at = position; at < position + count;) {
    const std::uint64_t block = at / kBlock;
    const std::uint64_t blockEnd = std::min((block + 1) * kBlock, position + count);
    // A block the file already has costs nothing, so overwriting works on a full disk. With quota
    // 2 and no blocks in use, 10000 bytes at position 0 get blocks 0 and 1, and 8192 is returned.
    if (mine.count(block) == 0) {
      if (free <= 0) break;
      --free;
    }
    fits += blockEnd - at;
    at = blockEnd;
  }
  return static_cast<std::uint32_t>(fits);
}

void ClaimBlocks(const std::string& name, std::uint64_t position, std::uint32_t count) {
  // With count 0 the last byte's position would wrap at position 0. Otherwise 200 bytes at 4000
  // claim blocks 0 and 1.
  if (count == 0) return;
  std::set<std::uint64_t>& mine = FileBlocks()[name];
  for (std::uint64_t b = position / kBlock; b <= (position + count - 1) / kBlock; ++b) mine.insert(b);
}

}  // namespace

TestKernel& TestKernel::Get() {
  static TestKernel kernel;
  return kernel;
}

void TestKernel::Reset() {
  // Has to come before the assignment below, which drops the record of these blocks.
  for (auto& [block, size] : liveBlocks) std::free(const_cast<void*>(block));
  *this = TestKernel{};
  Handles().clear();
  FileBlocks().clear();
  NextHandle() = 3;
}

// Clears counts and records but keeps files, open handles and fault settings, so a setting counts
// from the next call on.
void TestKernel::ResetCounters() {
  allocCount = readCount = writeCount = seekCount = openCount = closeCount = 0;
  writePositions.clear();
  crashed = false;
  crashedFiles.clear();
  log.clear();
  faultFired = false;
  // Restarting while a handle is open could give out its number again and overwrite its entry.
  if (Handles().empty()) NextHandle() = 3;
}

// Gives a read-only handle without touching openCount, openHandles or the log, so a test's own
// open does not show up in them.
std::int32_t TestKernel::OpenForTest(const std::string& name) {
  const std::int32_t h = NextHandle()++;
  Handles()[h] = Handle{name, 0, false};
  return h;
}

std::vector<std::string> TestKernel::Calls(const std::vector<std::string>& names) const {
  std::vector<std::string> out;
  for (const std::string& entry : log) {
    // An entry such as "Write(3,128)=128" is matched as "Write".
    const std::string name = entry.substr(0, entry.find('('));
    if (std::find(names.begin(), names.end(), name) != names.end()) out.push_back(entry);
  }
  return out;
}

}  // namespace pcx::test

using pcx::test::Tk;

namespace {

std::string BitmapState(const BitmapDescriptor* b) {
  return b == nullptr ? "null" : "bpp=" + std::to_string(b->BitsPerPixel);
}

}  // namespace

extern "C" {

int32_t KernelOpen(const char* fileName, uint32_t openFlags, uint32_t mode) {
  auto& k = Tk();
  const std::string name = fileName == nullptr ? "(null)" : fileName;
  std::int32_t result = -1;
  const bool failed = ++k.openCount == k.failOpenAt;
  if (failed) k.Fire();
  // The file appears just before the lookup, so a create-new open at this call finds it and is
  // refused. It starts with no blocks counted against the quota.
  if (fileName != nullptr && k.openCount == k.appearAtOpen) {
    k.files[name] = k.appearing;
    pcx::test::FileBlocks()[name].clear();
  }
  if (fileName != nullptr && !failed) {
    const bool exists = k.files.count(name) != 0;
    // Reading and updating need an existing file, while create empties one that is there.
    // Create-new also needs knowsCreateNew; whatever is not accepted returns -1.
    if (openFlags == PCX_OPEN_READ || openFlags == PCX_OPEN_UPDATE) {
      if (exists) result = 0;
    } else if (openFlags == PCX_OPEN_CREATE || (openFlags == PCX_OPEN_CREATE_NEW && !exists && k.knowsCreateNew)) {
      k.files[name].clear();
      pcx::test::FileBlocks()[name].clear();
      result = 0;
    }
    if (result == 0) {
      result = pcx::test::NextHandle()++;
      pcx::test::Handles()[result] = {name, 0, openFlags != PCX_OPEN_READ};
      k.openHandles[result] = name;
    }
  }
  if (k.logging) k.Log("Open(" + name + "," + pcx::test::Hex(openFlags) + "," + pcx::test::Hex(mode) +
                  ")=" + std::to_string(result));
  return result;
}

void KernelClose(int32_t handle) {
  auto& k = Tk();
  // A failing close shows only through Fire and the log; the handle is gone either way.
  const bool failed = ++k.closeCount == k.failCloseAt;
  if (failed) k.Fire();
  if (k.logging) k.Log("Close(" + std::to_string(handle) + ")" + (failed ? "=fail" : ""));
  pcx::test::Handles().erase(handle);
  k.openHandles.erase(handle);
}

int32_t KernelRead(int32_t handle, void* buffer, uint32_t count) {
  auto& k = Tk();
  ++k.readCount;
  std::int32_t result = -1;
  auto it = pcx::test::Handles().find(handle);
  if (it != pcx::test::Handles().end()) {
    const pcx::test::Bytes& file = k.files[it->second.name];
    const std::uint64_t pos = it->second.position;
    std::uint64_t n = pos < file.size() ? std::min<std::uint64_t>(count, file.size() - pos) : 0;
    if (k.readCount == k.shortReadAt) {
      k.Fire();
      // A negative shortBy delivers nothing; otherwise it is taken off, so 100 bytes with shortBy
      // 30 give 70.
      n = k.shortBy < 0 ? 0 : (n > static_cast<std::uint64_t>(k.shortBy) ? n - static_cast<std::uint64_t>(k.shortBy) : 0);
    }
    const bool overReport = k.overReportFrom > 0 && k.readCount >= k.overReportFrom;
    // Copies half but reports the full count: with 100 bytes asked for and available, 50 arrive,
    // the position moves by 50 and 100 is returned.
    if (overReport) n /= 2;
    if (n > 0) std::memcpy(buffer, file.data() + pos, n);
    it->second.position += n;
    result = static_cast<std::int32_t>(overReport ? count : n);
  }
  if (k.logging) k.Log("Read(" + std::to_string(handle) + "," + std::to_string(count) +
                  ")=" + std::to_string(result));
  return result;
}

// Quota, short write, failing writes and crash cut n down in that order. What is left is stored
// and returned, so a cut write gives a smaller count, and -1 means an unknown or read-only handle.
int32_t KernelWrite(int32_t handle, const void* buffer, uint32_t count) {
  auto& k = Tk();
  ++k.writeCount;
  std::int32_t result = -1;
  auto it = pcx::test::Handles().find(handle);
  if (it != pcx::test::Handles().end() && it->second.writable) {
    pcx::test::Bytes& file = k.files[it->second.name];
    const std::uint64_t pos = it->second.position;
    k.writePositions.push_back(pos);
    std::uint32_t n = pcx::test::FitQuota(it->second.name, pos, count);
    if (k.writeCount == k.shortWriteAt) {
      k.Fire();
      n = k.shortBy < 0 ? 0 : (n > static_cast<std::uint32_t>(k.shortBy) ? n - static_cast<std::uint32_t>(k.shortBy) : 0);
    }
    if (k.failWritesFrom > 0 && k.writeCount >= k.failWritesFrom) {
      k.Fire();
      n = 0;
    }
    const bool crashesNow = k.crashAtWrite > 0 && k.writeCount == k.crashAtWrite;
    // During the crashing write itself crashed is still false, so this empties only the later
    // ones.
    if (k.crashed) n = 0;
    if (crashesNow && k.crashCut != pcx::test::TestKernel::Cut::kWhole) {
      std::uint64_t kept = k.crashCut == pcx::test::TestKernel::Cut::kHalf ? n / 2 : 0;
      if (pos < file.size() && kept > 0) {
        // An overwrite tears at a block boundary: half of 10000 bytes at 0 is 5000, rounded down
        // to 4096. A write starting at the end keeps its exact half.
        const std::uint64_t tear = (pos + kept) / pcx::test::kBlock * pcx::test::kBlock;
        kept = tear > pos ? tear - pos : 0;
      }
      n = static_cast<std::uint32_t>(kept);
    }
    if (n > 0) {
      // Writing past the end fills the gap with zeros, but ClaimBlocks takes only the blocks
      // written, so the hole costs no quota.
      if (file.size() < pos + n) file.resize(pos + n, 0);
      std::memcpy(file.data() + pos, buffer, n);
      pcx::test::ClaimBlocks(it->second.name, pos, n);
    }
    it->second.position += n;
    result = static_cast<std::int32_t>(n);
    if (crashesNow) {
      k.Fire();
      k.crashed = true;
      // Copied after the surviving bytes are stored, so later changes to files do not reach it.
      k.crashedFiles = k.files;
    }
  }
  if (k.logging) k.Log("Write(" + std::to_string(handle) + "," + std::to_string(count) +
                  ")=" + std::to_string(result));
  return result;
}

int32_t KernelSeek(int32_t handle, int32_t offset, int32_t origin) {
  auto& k = Tk();
  ++k.seekCount;
  std::int64_t result = -1;
  auto it = pcx::test::Handles().find(handle);
  if (it != pcx::test::Handles().end() && (origin == 0 || origin == 2)) {
    const std::int64_t base = origin == 0 ? 0 : static_cast<std::int64_t>(k.files[it->second.name].size());
    result = base + offset;
    // Seeking past the end is allowed, but a refused target leaves the position as it was. From
    // the end of a 100-byte file, offset -20 gives 80.
    if (result < 0 || result > INT32_MAX) result = -1;
    if (k.seekCount == k.failSeekAt) {
      k.Fire();
      result = -1;
    }
    if (result >= 0) it->second.position = static_cast<std::uint64_t>(result);
  }
  if (k.logging) k.Log("Seek(" + std::to_string(handle) + "," + std::to_string(offset) + "," +
                  std::to_string(origin) + ")=" + std::to_string(result));
  return static_cast<int32_t>(result);
}

void* KernelAlloc(uint32_t size) {
  auto& k = Tk();
  ++k.allocCount;
  void* block = nullptr;
  // failAllocAt fails a single call, failAllocFrom every call from that number on.
  const bool injected = k.allocCount == k.failAllocAt ||
                        (k.failAllocFrom > 0 && k.allocCount >= k.failAllocFrom);
  if (injected) k.Fire();
  if (!injected && size <= k.allocLimit) {
    // malloc(0) may return null, so size 0 takes one byte and null keeps meaning failure.
    block = std::malloc(size == 0 ? 1 : size);
    // Uncleared memory as a real heap gives it: a pattern no test expects.
    if (block != nullptr) std::memset(block, 0xA5, size);
    if (block != nullptr) k.liveBlocks[block] = size;
  }
  if (k.logging) k.Log("Alloc(" + std::to_string(size) + ")" + (block == nullptr ? "=null" : ""));
  return block;
}

void KernelFree(void* block) {
  auto& k = Tk();
  auto it = k.liveBlocks.find(block);
  // A pointer not in liveBlocks, whether foreign or freed before, is logged as "?" and never
  // reaches std::free.
  const std::string size = it == k.liveBlocks.end() ? "?" : std::to_string(it->second);
  if (k.logging) k.Log("Free(" + size + ")");
  if (it != k.liveBlocks.end()) {
    k.liveBlocks.erase(it);
    std::free(block);
  }
}

void KernelInitBitmap(BitmapDescriptor* bitmap, int32_t width, int32_t height,
                      int32_t bitsPerPixel) {
  if (Tk().logging) Tk().Log("InitBitmap(" + std::to_string(width) + "," + std::to_string(height) + "," +
                     std::to_string(bitsPerPixel) + ")");
  bitmap->Width = width;
  bitmap->Height = height;
  bitmap->BitsPerPixel = bitsPerPixel;
  bitmap->BytesPerLine = pcx::filter::BitmapBytesPerLine(width, bitsPerPixel);
}

void KernelFreeBitmap(BitmapDescriptor* /*bitmap*/) { if (Tk().logging) Tk().Log("FreeBitmap()"); }
void KernelPaletteLoaded(BitmapDescriptor* b) {
  if (Tk().logging) Tk().Log("PaletteLoaded(" + BitmapState(b) + ")");
}
void KernelConversionPrepare(BitmapDescriptor* b) {
  if (Tk().logging) Tk().Log("ConversionPrepare(" + BitmapState(b) + ")");
}
int32_t KernelConversionStart(BitmapDescriptor* b, int32_t reserved, uint32_t target) {
  auto& k = Tk();
  if (k.logging) k.Log("ConversionStart(" + BitmapState(b) + "," + std::to_string(reserved) + "," +
                  std::to_string(target) + ")=" + std::to_string(k.conversionStartResult));
  return k.conversionStartResult;
}
void KernelConversionTarget(BitmapDescriptor* b) {
  if (Tk().logging) Tk().Log("ConversionTarget(" + BitmapState(b) + ")");
}
void KernelConversionReady(BitmapDescriptor* b) {
  if (Tk().logging) Tk().Log("ConversionReady(" + BitmapState(b) + ")");
}
// Marks the converted line so tests can see which lines went through it:
// its first byte is complemented.
void KernelConvertLine(BitmapDescriptor* b, uint8_t* source, uint8_t* destination) {
  if (Tk().logging) Tk().Log("ConvertLine(" + BitmapState(b) + std::string(source == destination ? ",in place" : ",copy") + ")");
  // Writes this one byte only, so in a copy the rest of the destination keeps what it held; 0x0F
  // becomes 0xF0.
  destination[0] = static_cast<uint8_t>(~source[0]);
}
void KernelConversionEnd(BitmapDescriptor* b) {
  if (Tk().logging) Tk().Log("ConversionEnd(" + BitmapState(b) + ")");
}

}  // extern "C"
