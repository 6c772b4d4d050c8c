// A PNG's image data, deflated in bands of rows on worker threads and joined
// into the one zlib stream the format allows. Each band is compressed on its
// own and ended on a byte boundary by an empty stored block (zlib's sync
// flush, or one written after a libdeflate band's last block, whose final
// mark is cleared), so the joined stream is an ordinary deflate stream; the
// Adler-32s of the bands are combined in order. zlib's bands are primed with
// the last 32 KiB of filtered data before them; libdeflate cannot be. Bands
// are written as IDAT chunks as soon as they and all before them are done,
// by the worker that finds them so (the thread giving the rows only copies
// them, and seldom wakes a worker), so memory stays at a few bands per
// thread whatever the image's size.
#ifndef PCX_HOST_TOOL_IDAT_ENCODER_H
#define PCX_HOST_TOOL_IDAT_ENCODER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/tool/png/png_row_filter.h"

namespace pcx::tool {

enum class Compression {
  kChoose,  // one of the two below for each band, by what its bytes repeat
  kRuns,    // runs only (zlib's Z_RLE): several times faster, and on photos as small
  kMatches, // full matching (libdeflate's level 7 or 8 by how much the band repeats, or zlib's 7): for drawings, text and screens
};

struct IdatOptions {
  std::size_t rowBytes = 0;  // raw bytes of a row
  unsigned bpp = 1;          // bytes a pixel spans (1 for packed rows)
  RowFilterChoice filter = RowFilterChoice::kNone;
  Compression compression = Compression::kChoose;
  unsigned threads = 1;
  std::size_t bandBytes = 0;  // raw bytes a band aims at; 0 for the default
};

class IdatEncoder {
 public:
  IdatEncoder(const IdatOptions& options, std::FILE* out);
  ~IdatEncoder();
  IdatEncoder(const IdatEncoder&) = delete;
  IdatEncoder& operator=(const IdatEncoder&) = delete;

  // Takes the next row (rowBytes bytes); false once compressing or writing
  // failed.
  [[nodiscard]] bool Row(const std::uint8_t* row);
  // Writes what is left; the stream ends with the last IDAT chunk.
  [[nodiscard]] bool Finish();

  struct Band;

 private:
  void Submit(bool last);
  bool WriteOldest();
  bool WriteBand(Band& band);
  void WriteReady(std::unique_lock<std::mutex>& lock);
  void Work(bool prepare);
  void Stop();
  std::unique_ptr<std::uint8_t[]> TakeRaw();
  void GiveRaw(std::unique_ptr<std::uint8_t[]> raw);

  IdatOptions options_;
  std::FILE* out_;
  std::size_t bandRows_ = 1, contextRows_ = 0, rawBytes_ = 0;
  std::atomic<bool> failed_{false};
  bool started_ = false, finished_ = false;
  std::unique_ptr<Band> filling_;
  std::vector<std::unique_ptr<Band>> spare_;
  std::uint32_t adler_ = 1;
  struct Stream;
  std::unique_ptr<Stream> inline_;  // the one compressor when there are no workers

  std::mutex mutex_;
  std::condition_variable work_, written_;
  std::deque<Band*> queue_;
  std::deque<std::unique_ptr<Band>> inFlight_;
  bool stopping_ = false;
  bool writing_ = false;  // a worker is writing the oldest bands
  // Workers waiting for a band, woken and not yet running, and compressing.
  unsigned idle_ = 0, waking_ = 0, busy_ = 0;
  // Raw-row buffers that bands gave back once their rows were filtered.
  std::mutex rawMutex_;
  std::vector<std::unique_ptr<std::uint8_t[]>> rawSpare_;
  std::vector<std::thread> workers_;
  std::vector<std::thread> helpers_;  // started by the first worker
};

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_IDAT_ENCODER_H
