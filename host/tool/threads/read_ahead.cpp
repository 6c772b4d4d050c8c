/*
 * Reads rows from a source on a second thread, which fills a ring of four chunks while Next copies
 * rows out for the caller. Two counters that only grow, filled_ and taken_, are changed under the
 * mutex and say who owns a chunk: those between them belong to Next, the others to the reader.
 * Rows are therefore copied without holding the lock. The reader stops after a chunk that is short
 * or carries an error. Without threads the source is handed back as it is.
 */
#include "host/tool/threads/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/tool/threads/parallel.h"
#if !defined(PCX_NO_THREADS)
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace pcx::tool {

#if defined(PCX_NO_THREADS)

std::unique_ptr<RowSource> ReadAhead(std::unique_ptr<RowSource> rows, std::size_t, std::int32_t) { return rows; }

#else

namespace {

class ReadAheadRows final : public RowSource {
 public:
  ReadAheadRows(std::unique_ptr<RowSource> rows, std::size_t rowBytes, std::int32_t height)
      : rows_(std::move(rows)), rowBytes_(rowBytes), left_(static_cast<std::size_t>(std::max(0, height))) {
    // Chunks of about 64 KiB, so a lock is taken per chunk, not per row.
    perChunk_ = std::max<std::size_t>(1, (std::size_t{64} << 10) / std::max<std::size_t>(1, rowBytes));
    // Rows of 3000 bytes give 65536 / 3000 = 21 to a chunk; a row longer than 64 KiB gets a chunk
    // to itself.
    for (Chunk& c : ring_) c.bytes.resize(perChunk_ * rowBytes);
    // Started last, when the ring and the counters it uses are ready.
    reader_ = std::thread([this] { Read(); });
  }
  ~ReadAheadRows() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the lock so that a reader about to wait cannot miss it. The reader looks at it
      // between chunks, so the join may last until the current chunk is done.
      stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }

  bool Next(std::uint8_t* row, std::string& error) override {
    Chunk& c = ring_[taken_ % kChunks];
    // Waiting is needed only at the start of a chunk; from then on the reader leaves it alone
    // until taken_ moves past it.
    if (at_ == 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return filled_ > taken_; });
    }
    if (at_ == c.rows) {
      // The reader stopped inside this chunk.
      error = c.error.empty() ? "the image ended early" : c.error;
      return false;
    }
    std::memcpy(row, c.bytes.data() + at_ * rowBytes_, rowBytes_);
    // Only a full chunk without an error is given back. The final one is kept, so each later call
    // finds at_ == c.rows and fails again with the same message.
    if (++at_ == c.rows && c.error.empty() && c.rows == perChunk_) {
      at_ = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++taken_;
      }
      changed_.notify_all();
    }
    return true;
  }

 private:
  static constexpr std::size_t kChunks = 4;
  struct Chunk {
    std::vector<std::uint8_t> bytes;
    std::size_t rows = 0;
    std::string error;  // why the rows stop here, when they do
  };

  void Read() {
    for (std::size_t n = 0;; ++n) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Chunk 4 would reuse the slot of chunk 0, so it waits until taken_ is at least 1.
        changed_.wait(lock, [&] { return stopping_ || n < taken_ + kChunks; });
        if (stopping_) return;
      }
      Chunk& c = ring_[n % kChunks];
      c.rows = 0;
      c.error.clear();
      const std::size_t want = std::min(perChunk_, left_);
      while (c.rows < want && rows_->Next(c.bytes.data() + c.rows * rowBytes_, c.error)) ++c.rows;
      left_ -= c.rows;
      // With 21 rows to a chunk, 50 rows come as 21, 21 and 8. A height of 42 ends with an empty
      // third chunk, which tells Next that no rows follow.
      const bool end = c.rows < perChunk_ || !c.error.empty();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++filled_;
      }
      changed_.notify_all();
      if (end) return;
    }
  }

  std::unique_ptr<RowSource> rows_;
  std::size_t rowBytes_, left_, perChunk_ = 1;
  Chunk ring_[kChunks];
  std::size_t at_ = 0;  // the next row in the chunk being taken

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t filled_ = 0, taken_ = 0;  // chunks
  bool stopping_ = false;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<RowSource> ReadAhead(std::unique_ptr<RowSource> rows, std::size_t rowBytes, std::int32_t height) {
  return std::make_unique<ReadAheadRows>(std::move(rows), rowBytes, height);
}

#endif

}  // namespace pcx::tool
