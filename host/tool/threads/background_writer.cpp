/*
 * Carries bytes from a stdio stream to a file descriptor through two buffers of equal size that
 * change places: the producer fills one while a thread writes the other out. The stream's write
 * and close callbacks, and Reserve, all pass full buffers on through HandOver, which waits until
 * the thread is idle. One mutex guards the busy, closing and error fields, and busy also settles
 * which side may touch the buffer being written. Open comes first and fclose last, since closing
 * hands over the remaining bytes and joins the thread. Where this is not available, Open gives an
 * fdopen stream with a large buffer.
 */
#include "host/tool/threads/background_writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/tool/threads/parallel.h"

#if defined(__GLIBC__) && !defined(PCX_NO_THREADS)
// fopencookie is a glibc extension, hence the test for that library besides the one for threads.
#define PCX_BACKGROUND_WRITES 1
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#else
#define PCX_BACKGROUND_WRITES 0
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif
#endif

namespace pcx::tool {

namespace {
// Large enough that a hand-over costs little against the write it starts.
constexpr std::size_t kChunk = BackgroundWriter::kLargestReserve;
}  // namespace

struct BackgroundWriter::State {
#if PCX_BACKGROUND_WRITES
  int fd = -1;
  // The producer fills `filling`; the thread writes `writing` while busy.
  std::vector<std::uint8_t> filling, writing;
  std::size_t filled = 0, toWrite = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false, closing = false;
  int error = 0;  // the first failed write's errno
  std::thread thread;

  void WriteChunks() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return busy || closing; });
      // Looks at busy rather than closing, so a chunk handed over just before the close is still
      // written.
      if (!busy) return;
      // The write runs without the lock so that the producer can go on filling. `writing` and
      // `toWrite` stay put meanwhile, as HandOver waits for busy to clear.
      lock.unlock();
      int failure = 0;
      for (std::size_t done = 0; done < toWrite;) {
        const ssize_t n = ::write(fd, writing.data() + done, toWrite - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // A write that returns 0 sets no errno, so it is reported as a full disk instead of
          // being tried for ever.
          failure = n < 0 ? errno : ENOSPC;
          break;
        }
        done += static_cast<std::size_t>(n);
      }
      lock.lock();
      if (error == 0) error = failure;
      busy = false;
      changed.notify_all();
    }
  }

  // Waits for the thread to finish the previous chunk and gives it this one;
  // false (errno set) once a write has failed.
  bool HandOver() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return !busy; });
    if (error != 0) {
      errno = error;
      return false;
    }
    // Nothing to pass on, as when Close finds an empty buffer.
    if (filled == 0) return true;
    filling.swap(writing);
    toWrite = filled;
    filled = 0;
    busy = true;
    changed.notify_all();
    return true;
  }

  std::uint8_t* Reserve(std::size_t size) {
    // With 200 KiB of 256 filled, a request for 100 KiB hands the chunk over and returns the start
    // of the other buffer. A size up to kLargestReserve always fits after that.
    if (filling.size() - filled < size && !HandOver()) return nullptr;
    return filling.data() + filled;
  }

  static ssize_t Write(void* cookie, const char* bytes, std::size_t size) {
    auto& s = *static_cast<State*>(cookie);
    for (std::size_t done = 0; done < size;) {
      // Cuts a large write into pieces no bigger than a chunk, the most Reserve can give.
      const std::size_t piece = std::min(size - done, kLargestReserve);
      std::uint8_t* to = s.Reserve(piece);
      if (to == nullptr) return -1;
      std::memcpy(to, bytes + done, piece);
      s.filled += piece;
      done += piece;
    }
    return static_cast<ssize_t>(size);
  }

  static int Close(void* cookie) {
    auto& s = *static_cast<State*>(cookie);
    // The last chunk goes out before closing is set, and closing is set even if this fails, or the
    // join below would never return.
    const bool handed = s.HandOver();
    {
      std::lock_guard lock(s.mutex);
      s.closing = true;
      s.changed.notify_all();
    }
    s.thread.join();
    const bool closed = ::close(s.fd) == 0;
    // After the join no other thread is left, so error is read without the lock; it includes a
    // failure in the very last chunk.
    if (!handed || s.error != 0) {
      errno = s.error;
      return -1;
    }
    return closed ? 0 : -1;
  }
#endif
  // setvbuf keeps a pointer to this buffer, so it lives here, as long as the writer does.
  std::vector<char> streamBuffer = std::vector<char>(16 << 10);
};

BackgroundWriter::BackgroundWriter() : state_(std::make_unique<State>()) {}

BackgroundWriter::~BackgroundWriter() = default;

std::FILE* BackgroundWriter::Open(int fd) {
#if PCX_BACKGROUND_WRITES
  state_->fd = fd;
  state_->filling.resize(kChunk);
  state_->writing.resize(kChunk);
  cookie_io_functions_t functions{};
  functions.write = &State::Write;
  functions.close = &State::Close;
  stream_ = fopencookie(state_.get(), "wb", functions);
  if (stream_ == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return nullptr;
  }
  // Started only once the stream exists, so the failure path above has no thread to join.
  state_->thread = std::thread([s = state_.get()] { s->WriteChunks(); });
  // Small writes gather in the stream's buffer, large ones pass straight on.
  std::setvbuf(stream_, state_->streamBuffer.data(), _IOFBF, state_->streamBuffer.size());
#else
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  state_->streamBuffer.resize(kChunk);
  std::setvbuf(stream_, state_->streamBuffer.data(), _IOFBF, state_->streamBuffer.size());
#endif
  return stream_;
}

bool BackgroundWriter::FillsInPlace() const noexcept { return PCX_BACKGROUND_WRITES != 0 && stream_ != nullptr; }

std::uint8_t* BackgroundWriter::Reserve(std::size_t size) {
#if PCX_BACKGROUND_WRITES
  // Flushing sends the stream's buffered bytes through State::Write first, which keeps them ahead
  // of the reserved ones.
  if (size > kLargestReserve || std::fflush(stream_) != 0) return nullptr;
  return state_->Reserve(size);
#else
  (void)size;
  return nullptr;
#endif
}

void BackgroundWriter::Advance(std::size_t n) noexcept {
#if PCX_BACKGROUND_WRITES
  // n is not checked: it must not exceed the size last reserved.
  state_->filled += n;
#else
  (void)n;
#endif
}

}  // namespace pcx::tool
