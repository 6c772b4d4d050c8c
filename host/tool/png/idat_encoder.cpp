#include "host/tool/png/idat_encoder.h"

#include "host/tool/png/adler32.h"
#include "host/tool/png/deflate_blocks.h"

#include <zlib.h>
#ifdef PCX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace pcx::tool {

namespace {

// An allocator whose vectors leave new bytes as the heap gives them.
template <typename T>
struct UnzeroedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnzeroedAllocator<U>;
  };
  UnzeroedAllocator() = default;
  template <typename U>
  explicit UnzeroedAllocator(const UnzeroedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
// Never zeroed when they grow: every byte is written before it is read, and
// an output is sized for the worst case, most of which a compressed band
// never reaches (zeroing it would fault in every page of it).
using Bytes = std::vector<std::uint8_t, UnzeroedAllocator<std::uint8_t>>;

constexpr std::size_t kWindow = 32768;  // what deflate can look back over
// Small enough to share a page among many threads, large enough that the
// flush at each band's end costs about a thousandth of the output.
constexpr std::size_t kDefaultBandBytes = std::size_t{256} << 10;

void PutBig32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

int StrategyOf(Compression c) { return c == Compression::kRuns ? Z_RLE : Z_DEFAULT_STRATEGY; }
// Bands chosen for matching are drawings, text and scans, where level 7's
// longer search is 3-7% smaller than level 6 for a fifth to a half more
// time; runs have no search to lengthen.
int LevelOf(int strategy) { return strategy == Z_RLE ? 6 : 7; }

std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The size of a deflate code of some tokens, estimated as deflate's own
// Huffman codes would make it: the order-0 entropy of the literal-and-length
// symbols and of the distance symbols (lengths and distances grouped by
// their power of two, as deflate groups them), plus the extra bits.
struct CodeEstimate {
  std::uint32_t symbols[256 + 9] = {};  // literals, then lengths 2^3 .. 2^8
  std::uint32_t distances[16] = {};     // by the power of two below them
  double extraBits = 0;

  static unsigned Log2(std::size_t v) {
    unsigned l = 0;
    while (v >>= 1) ++l;
    return l;
  }
  void Literal(std::uint8_t byte) { ++symbols[byte]; }
  void Copy(std::size_t length, std::size_t distance) {
    const unsigned l = Log2(length), d = Log2(distance);
    ++symbols[256 + std::min(l, 8u)];
    ++distances[d];
    extraBits += (l > 2 ? l - 2 : 0) + (d > 1 ? d - 1 : 0);
  }
  template <std::size_t N>
  static double Entropy(const std::uint32_t (&counts)[N]) {
    double total = 0, bits = 0;
    for (const std::uint32_t c : counts) total += c;
    for (const std::uint32_t c : counts) {
      if (c != 0) bits -= c * std::log2(c / total);
    }
    return bits;
  }
  [[nodiscard]] double Bits() const { return Entropy(symbols) + Entropy(distances) + extraBits; }
};

// Runs alone (zlib's Z_RLE) code only repeats of the byte before; full
// matching also codes strings seen further back, as text, strokes and
// patterns repeat them, but in a photo's filtered rows the matches it finds
// cost about what their literals would, while its search costs several
// times the runs' time. So both codes are estimated on samples of the band
// - runs as they come, matches found greedily through one hash slot per
// 4-byte string and the row above - and full matching is chosen only where
// it is clearly smaller. The choice depends only on the band's bytes, never
// on how many threads compress, so a page gives the same file whatever -j
// says.
struct Choice {
  Compression compression;
  double matchedBitsPerByte;  // the estimate for full matching, over the samples
};

Choice ChooseCompression(const std::uint8_t* data, std::size_t length, std::size_t line) {
  constexpr std::size_t kSample = 2048, kEvery = 32768, kHashBits = 14;
  constexpr std::size_t kMinRun = 3, kMinMatch = 4, kLongest = 258;
  // Kept by the thread from band to band: allocated anew, the table's
  // 128 KiB would be mapped and faulted in for every band.
  static thread_local std::vector<std::uint32_t> seen;
  seen.assign(std::size_t{1} << kHashBits, UINT32_MAX);
  CodeEstimate runs, matches;
  std::size_t sampled = 0;
  const auto runAt = [&](std::size_t i, std::size_t end) {
    std::size_t n = 0;
    while (i > 0 && i + n < end && n < kLongest && data[i + n] == data[i - 1]) ++n;
    return n;
  };
  for (std::size_t begin = 0; begin < length; begin += kEvery) {
    const std::size_t end = std::min(length, begin + kSample);
    sampled += end - begin;
    for (std::size_t i = begin; i < end;) {
      const std::size_t n = runAt(i, end);
      if (n >= kMinRun) {
        runs.Copy(n, 1);
        i += n;
      } else {
        runs.Literal(data[i++]);
      }
    }
    for (std::size_t i = begin; i < end;) {
      std::size_t n = runAt(i, end), distance = 1;
      if (n < kMinRun && i + kMinMatch <= end) {
        n = 0;
        const std::uint32_t word = Load32(data + i);
        const std::size_t slot = (word * 2654435761u) >> (32 - kHashBits);
        // The string seen last under this hash, and the row above.
        const std::size_t candidates[2] = {seen[slot] == UINT32_MAX ? SIZE_MAX : seen[slot],
                                           i >= line ? i - line : SIZE_MAX};
        seen[slot] = static_cast<std::uint32_t>(i);
        for (const std::size_t from : candidates) {
          if (from >= i || i - from > kWindow || Load32(data + from) != word) continue;
          std::size_t m = kMinMatch;
          while (m < kLongest && i + m < end && data[from + m] == data[i + m]) ++m;
          if (m > n) {
            n = m;
            distance = i - from;
          }
        }
      }
      if (n >= kMinRun) {
        matches.Copy(n, distance);
        i += n;
      } else {
        matches.Literal(data[i++]);
      }
    }
  }
  const double matched = matches.Bits();
  return {matched < runs.Bits() * 0.9 ? Compression::kMatches : Compression::kRuns,
          sampled == 0 ? 0.0 : matched / static_cast<double>(sampled)};
}

}  // namespace

#ifdef PCX_HAVE_LIBDEFLATE
// libdeflate codes the bands chosen for matching, in two thirds to five
// sixths of the CPU zlib's tuned level 7 takes at its level 8; runs stay with
// zlib: on a photo's filtered rows none of libdeflate's levels is as small at
// the run coder's speed. Level 8 differs from 7 by searching three times as
// deep, by weighing a match against those one and two bytes on (7: one), and
// by taking matches up to deflate's longest, 258 bytes, instead of stopping
// at 130. That pays where a band repeats long stretches - maps,
// charts, screens, whose code is well under a bit a byte: 6-15% smaller there
// than level 7. Busier bands (text lines of a scan, at 1-2 bits a byte) find
// few matches of that length, and level 7 codes them within 3% of level 8's
// size in 55-60% of its time. Levels 9 and up cost more than zlib; 6 and
// below lose 3-8% on every kind of band.
constexpr int kDeepLevel = 8, kBusyLevel = 7;
constexpr double kBusyBitsPerByte = 0.8;

int WholeLevelOf(Compression c, double matchedBitsPerByte) {
  if (c != Compression::kMatches) return 0;
  return matchedBitsPerByte < kBusyBitsPerByte ? kDeepLevel : kBusyLevel;
}

#endif

// One zlib raw-deflate compressor, kept by a thread from band to band, with
// the band's filtered rows, which are needed only while it compresses.
struct IdatEncoder::Stream {
  Bytes filtered, out;
  z_stream z{};
  bool ready = false;
  int strategy = Z_DEFAULT_STRATEGY;
#ifdef PCX_HAVE_LIBDEFLATE
  // One compressor a level, as a thread's bands may take either level.
  libdeflate_compressor* whole[13] = {};
  libdeflate_compressor* Whole(int level) {
    libdeflate_compressor*& c = whole[level];
    if (c == nullptr) c = libdeflate_alloc_compressor(level);
    return c;
  }
#endif
  ~Stream() {
    if (ready) deflateEnd(&z);
#ifdef PCX_HAVE_LIBDEFLATE
    for (libdeflate_compressor* c : whole) {
      if (c != nullptr) libdeflate_free_compressor(c);
    }
#endif
  }
  bool Reset(int wanted) {
    if (ready && strategy == wanted) {
      if (deflateReset(&z) != Z_OK) return false;
    } else {
      if (ready) deflateEnd(&z);
      strategy = wanted;
      ready = deflateInit2(&z, LevelOf(wanted), Z_DEFLATED, -15, 8, wanted) == Z_OK;
      if (!ready) return false;
    }
    // Level 7 stops looking once a match reaches 128 bytes; maps, charts
    // and screens repeat far longer strings (a row of the same pattern), and
    // taking matches up to the longest deflate codes, 258, makes them 3-6%
    // smaller at the same speed. A reset restores the level's own limits,
    // so they are set each time.
    if (wanted != Z_RLE) return deflateTune(&z, 8, 32, 258, 256) == Z_OK;
    return true;
  }
};

// Raw rows in, a piece of the zlib stream out. The band's rows follow
// `context` rows of the band before (or of the image's top), filtered again
// here to prime the compressor with the bytes that precede the band.
struct IdatEncoder::Band {
  // (context + rows) rows of rowBytes, in a buffer of the encoder's that
  // holds a whole band and goes back to it once the rows are filtered.
  std::unique_ptr<std::uint8_t[]> raw;
  std::size_t context = 0, rows = 0;
  bool fromTop = false;                // raw starts at the image's first row
  bool first = false, last = false;
  Compression compression = Compression::kRuns;
  int wholeLevel = 0;                  // libdeflate's level for the band, 0 for zlib
  Bytes out;
  std::uint32_t adler = 1, crc = 0;
  std::size_t filteredLength = 0;      // of the band's own rows
  bool done = false, ok = false;

  // Filters the rows into the stream's buffer, hands raw to release (whose
  // rows are then no longer needed) and compresses.
  template <typename Release>
  void Compress(const IdatOptions& o, Stream& stream, RowFilter& filter, Release&& release) {
    const std::size_t line = o.rowBytes + 1, total = context + rows;
    // A context row that does not start the image only lends its bytes as
    // the row above the next one.
    const std::size_t skip = fromTop ? 0 : std::min<std::size_t>(1, total);
    Bytes& filtered = stream.filtered;
    filtered.resize((total - skip) * line);
    for (std::size_t r = skip; r < total; ++r) {
      const std::uint8_t* above = r == 0 ? nullptr : raw.get() + (r - 1) * o.rowBytes;
      filter.Filter(raw.get() + r * o.rowBytes, above, filtered.data() + (r - skip) * line);
    }
    release(std::move(raw));
    const std::size_t primed = (context - skip) * line;
    const std::uint8_t* own = filtered.data() + primed;
    filteredLength = rows * line;
    adler = Adler32(1, own, filteredLength);
    // A band told to match, with no estimate, is given the deeper search.
    [[maybe_unused]] double matchedBitsPerByte = 0;
    if (compression == Compression::kChoose) {
      const Choice choice = ChooseCompression(own, filteredLength, line);
      compression = choice.compression;
      matchedBitsPerByte = choice.matchedBitsPerByte;
    }
#ifdef PCX_HAVE_LIBDEFLATE
    wholeLevel = WholeLevelOf(compression, matchedBitsPerByte);
    if (wholeLevel > 0) {
      CompressWhole(stream, own);
      return;
    }
#endif
    ok = stream.Reset(StrategyOf(compression));
    if (!ok) return;
    z_stream& z = stream.z;
    if (primed > 0) {
      const std::size_t dictionary = std::min(primed, kWindow);
      ok = deflateSetDictionary(&z, own - dictionary, static_cast<uInt>(dictionary)) == Z_OK;
      if (!ok) return;
    }
    out.resize(deflateBound(&z, filteredLength) + 16 + (first ? 2 : 0));
    std::size_t produced = 0;
    if (first) {
      out[0] = 0x78;  // deflate, 32 KiB window; the level hint then makes the check bits
      out[1] = compression == Compression::kRuns ? 0x01 : 0xDA;  // the level hint: fastest, or level 7 to 9
      produced = 2;
    }
    z.next_in = const_cast<Bytef*>(own);
    z.avail_in = static_cast<uInt>(filteredLength);
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      z.next_out = out.data() + produced;
      z.avail_out = static_cast<uInt>(out.size() - produced);
      const int status = deflate(&z, flush);
      produced = out.size() - z.avail_out;
      if (status == Z_STREAM_END || (!last && status == Z_OK && z.avail_out > 0)) break;
      if ((status != Z_OK && status != Z_BUF_ERROR) || z.avail_out > 0) {
        ok = false;
        return;
      }
      out.resize(out.size() * 2);
    }
    out.resize(produced);
    Seal();
  }

  void Seal() {
    crc = static_cast<std::uint32_t>(crc32_z(crc32_z(0, reinterpret_cast<const Bytef*>("IDAT"), 4), out.data(),
                                             out.size()));
  }

#ifdef PCX_HAVE_LIBDEFLATE
  // The band as a deflate stream of its own, which the stream's last block
  // ends; a band before the last then has that block's final mark cleared
  // and an empty stored block after it, to end on a byte boundary as a sync
  // flush would.
  void CompressWhole(Stream& stream, const std::uint8_t* own) {
    ok = false;
    libdeflate_compressor* compressor = stream.Whole(wholeLevel);
    if (compressor == nullptr) return;
    const std::size_t head = first ? 2 : 0;
    out.resize(head + libdeflate_deflate_compress_bound(compressor, filteredLength) + 8);
    if (first) {
      out[0] = 0x78;
      out[1] = compression == Compression::kRuns ? 0x01 : 0xDA;
    }
    const std::size_t made =
        libdeflate_deflate_compress(compressor, own, filteredLength, out.data() + head, out.size() - head - 8);
    if (made == 0) return;
    std::size_t length = head + made;
    if (!last) {
      LastBlock block;
      if (!FindLastDeflateBlock(out.data() + head, made, block)) return;
      const std::size_t header = block.header + head * 8, end = block.end + head * 8;
      out[header / 8] = static_cast<std::uint8_t>(out[header / 8] & ~(1u << (header % 8)));
      // Three bits of a stored block's header, not final, then zeros to the
      // byte's end, then its length 0 and that length's complement.
      out[end / 8] = static_cast<std::uint8_t>(out[end / 8] & ((1u << (end % 8)) - 1));
      length = (end + 3 + 7) / 8;
      if (length > end / 8 + 1) out[length - 1] = 0;
      static constexpr std::uint8_t kEmptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
      std::memcpy(out.data() + length, kEmptyStored, 4);
      length += 4;
    }
    out.resize(length);
    Seal();
    ok = true;
  }
#endif
};

IdatEncoder::IdatEncoder(const IdatOptions& options, std::FILE* out) : options_(options), out_(out) {
  options_.threads = std::max(1u, options_.threads);
  // One band size for every thread count, so the file does not depend on it.
  const std::size_t bandBytes = options_.bandBytes != 0 ? options_.bandBytes : kDefaultBandBytes;
  const std::size_t rowBytes = std::max<std::size_t>(1, options_.rowBytes);
  bandRows_ = std::max<std::size_t>(1, bandBytes / rowBytes);
  // Enough filtered rows to fill the window, and the row above them.
  contextRows_ = (kWindow + options_.rowBytes) / (options_.rowBytes + 1) + 1;
  rawBytes_ = (contextRows_ + bandRows_) * options_.rowBytes;
  filling_ = std::make_unique<Band>();
  filling_->fromTop = filling_->first = true;
  filling_->compression = options_.compression;
}

IdatEncoder::~IdatEncoder() { Stop(); }

void IdatEncoder::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  // The first worker has started the others by the time it ends.
  for (std::thread& t : workers_) t.join();
  for (std::thread& t : helpers_) t.join();
  workers_.clear();
  helpers_.clear();
}

// A buffer for a band's raw rows: one that a band gave back once its rows
// were filtered, else a new one. Its bytes are not cleared: the rows are
// copied in before anything reads them.
std::unique_ptr<std::uint8_t[]> IdatEncoder::TakeRaw() {
  {
    std::lock_guard<std::mutex> lock(rawMutex_);
    if (!rawSpare_.empty()) {
      std::unique_ptr<std::uint8_t[]> raw = std::move(rawSpare_.back());
      rawSpare_.pop_back();
      return raw;
    }
  }
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[rawBytes_]);
}

void IdatEncoder::GiveRaw(std::unique_ptr<std::uint8_t[]> raw) {
  std::lock_guard<std::mutex> lock(rawMutex_);
  rawSpare_.push_back(std::move(raw));
}

bool IdatEncoder::Row(const std::uint8_t* row) {
  if (failed_ || finished_) return false;
  if (filling_->rows == bandRows_) {
    Submit(false);
    if (failed_) return false;
  }
  Band& next = *filling_;
  if (!next.raw) next.raw = TakeRaw();
  // This thread feeds every worker, so it only copies.
  std::memcpy(next.raw.get() + (next.context + next.rows) * options_.rowBytes, row, options_.rowBytes);
  ++next.rows;
  return true;
}

bool IdatEncoder::Finish() {
  if (failed_ || finished_) return false;
  Submit(true);
  if (options_.threads == 1) {
    while (!failed_ && !inFlight_.empty()) WriteOldest();
  } else {
    // Every band is written (or, after a failure, dropped) by the workers.
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [&] { return inFlight_.empty() && !writing_; });
  }
  finished_ = true;
  Stop();
  return !failed_;
}

void IdatEncoder::Submit(bool last) {
  std::unique_ptr<Band> band = std::move(filling_);
  band->last = last;
  if (!band->raw) band->raw = TakeRaw();  // a band of no rows
  // The next band starts with the rows that prime it.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!filling_) filling_ = std::make_unique<Band>();
  Band& next = *filling_;
  const std::size_t total = band->context + band->rows, keep = std::min(contextRows_, total);
  if (!last) {
    next.raw = TakeRaw();
    std::memcpy(next.raw.get(), band->raw.get() + (total - keep) * options_.rowBytes, keep * options_.rowBytes);
  }
  next.context = keep;
  next.rows = 0;
  next.fromTop = band->fromTop && keep == total;
  next.first = next.last = next.done = false;
  next.compression = options_.compression;

  if (options_.threads == 1) {
    if (!inline_) inline_ = std::make_unique<Stream>();
    RowFilter filter(options_.rowBytes, options_.bpp, options_.filter);
    band->Compress(options_, *inline_, filter, [this](std::unique_ptr<std::uint8_t[]> raw) { GiveRaw(std::move(raw)); });
    band->done = true;
    inFlight_.push_back(std::move(band));
    WriteOldest();
    return;
  }
  if (!started_) {
    started_ = true;
    // Starting a thread costs a few hundred microseconds: the first worker
    // starts the others, so this thread goes back to its rows at once. On a
    // page of more bands than this one, each worker first maps a buffer for
    // raw rows, sparing this thread the page faults of new memory.
    const bool more = !last;
    workers_.emplace_back([this, more] {
      for (unsigned t = 1; t < options_.threads; ++t) helpers_.emplace_back([this, more] { Work(more); });
      Work(more);
    });
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(band.get());
    inFlight_.push_back(std::move(band));
    // A waking costs this thread a system call, and it is the one thread
    // every band waits on: it wakes a worker only when none works (or is
    // being woken) or bands pile up; a worker that takes a band while
    // others wait wakes the next itself.
    wake = idle_ > 0 && waking_ == 0 && (busy_ == 0 || queue_.size() > 2);
    if (wake) ++waking_;
  }
  if (wake) work_.notify_one();
  // Bands are written in order, so one slow band (its worker preempted)
  // holds back every band done after it: four bands a thread let the
  // others go on meanwhile; two stalled this thread for milliseconds at a
  // time. A band waiting to be written holds only its compressed bytes.
  std::unique_lock<std::mutex> lock(mutex_);
  written_.wait(lock, [&] { return failed_ || inFlight_.size() <= 4 * static_cast<std::size_t>(options_.threads); });
}

void IdatEncoder::Work(bool prepare) {
  if (prepare) {
    std::unique_ptr<std::uint8_t[]> raw(new std::uint8_t[rawBytes_]);
    std::memset(raw.get(), 0, rawBytes_);
    GiveRaw(std::move(raw));
  }
  Stream stream;
  RowFilter filter(options_.rowBytes, options_.bpp, options_.filter);
  const auto release = [this](std::unique_ptr<std::uint8_t[]> raw) { GiveRaw(std::move(raw)); };
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!stopping_ && queue_.empty()) {
      ++idle_;
      work_.wait(lock);
      --idle_;
      if (waking_ > 0) --waking_;
    }
    if (stopping_) return;
    Band* band = queue_.front();
    queue_.pop_front();
    // Bands wait still: this worker wakes the next, so the thread giving
    // the rows need not.
    const bool more = !queue_.empty() && idle_ > 0 && waking_ == 0;
    if (more) ++waking_;
    ++busy_;
    lock.unlock();
    if (more) work_.notify_one();
    // The band is compressed into this worker's buffer, which is large
    // enough for any band and stays mapped, and only what it made is kept
    // for the writer (in the band's own buffer from an earlier use): bands
    // waiting to be written hold their compressed size, not the bound, so
    // fewer pages are faulted in and given back.
    Bytes kept = std::move(band->out);
    band->out = std::move(stream.out);
    band->Compress(options_, stream, filter, release);
    kept.assign(band->out.begin(), band->out.end());
    stream.out = std::move(band->out);
    band->out = std::move(kept);
    lock.lock();
    --busy_;
    band->done = true;
    if (!writing_) WriteReady(lock);
  }
}

// Writes the oldest bands for as long as they are done, in order; one
// worker at a time takes this on, with the lock held on entry and exit but
// not while writing.
void IdatEncoder::WriteReady(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  while (!inFlight_.empty() && inFlight_.front()->done) {
    std::unique_ptr<Band> oldest = std::move(inFlight_.front());
    inFlight_.pop_front();
    lock.unlock();
    const bool ok = !failed_ && WriteBand(*oldest);
    lock.lock();
    if (!ok) failed_ = true;
    spare_.push_back(std::move(oldest));
    written_.notify_all();
  }
  writing_ = false;
  written_.notify_all();
}

// Writes the chunk of the oldest band, compressed on this thread (no workers).
bool IdatEncoder::WriteOldest() {
  if (!WriteBand(*inFlight_.front())) failed_ = true;
  spare_.push_back(std::move(inFlight_.front()));
  inFlight_.pop_front();
  return !failed_;
}

// Appends a band's chunk; the bands come here one at a time, in order.
bool IdatEncoder::WriteBand(Band& b) {
  const Band* const band = &b;
  if (!band->ok) return false;
  adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, band->adler, static_cast<z_off_t>(band->filteredLength)));
  std::uint8_t head[8], tail[8];
  const std::size_t trailer = band->last ? 4 : 0;
  PutBig32(head, static_cast<std::uint32_t>(band->out.size() + trailer));
  std::memcpy(head + 4, "IDAT", 4);
  std::uint32_t crc = band->crc;
  if (band->last) {
    PutBig32(tail, adler_);
    crc = static_cast<std::uint32_t>(crc32_z(crc, tail, 4));
  }
  PutBig32(tail + trailer, crc);
  return std::fwrite(head, 1, 8, out_) == 8 &&
         std::fwrite(band->out.data(), 1, band->out.size(), out_) == band->out.size() &&
         std::fwrite(tail, 1, trailer + 4, out_) == trailer + 4;
}

}  // namespace pcx::tool
