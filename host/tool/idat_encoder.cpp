#include "host/tool/idat_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace pcx::tool {

namespace {

constexpr std::size_t kWindow = 32768;  // what deflate can look back over

void PutBig32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

int StrategyOf(Compression c) { return c == Compression::kRuns ? Z_RLE : Z_DEFAULT_STRATEGY; }

}  // namespace

// One zlib raw-deflate compressor, kept by a thread from band to band.
struct IdatEncoder::Stream {
  z_stream z{};
  bool ready = false;
  int strategy = Z_DEFAULT_STRATEGY;
  ~Stream() {
    if (ready) deflateEnd(&z);
  }
  bool Reset(int wanted) {
    if (ready && strategy == wanted) return deflateReset(&z) == Z_OK;
    if (ready) deflateEnd(&z);
    strategy = wanted;
    ready = deflateInit2(&z, 6, Z_DEFLATED, -15, 8, wanted) == Z_OK;
    return ready;
  }
};

// Raw rows in, a piece of the zlib stream out. The band's rows follow
// `context` rows of the band before (or of the image's top), filtered again
// here to prime the compressor with the bytes that precede the band.
struct IdatEncoder::Band {
  std::vector<std::uint8_t> raw;       // (context + rows) rows of rowBytes
  std::size_t context = 0, rows = 0;
  bool fromTop = false;                // raw starts at the image's first row
  bool first = false, last = false;
  Compression compression = Compression::kRuns;
  std::vector<std::uint8_t> filtered, out;
  std::uint32_t adler = 1, crc = 0;
  std::size_t filteredLength = 0;      // of the band's own rows
  bool done = false, ok = false;

  void Compress(const IdatOptions& o, Stream& stream, RowFilter& filter) {
    const std::size_t line = o.rowBytes + 1, total = context + rows;
    // A context row that does not start the image only lends its bytes as
    // the row above the next one.
    const std::size_t skip = fromTop ? 0 : std::min<std::size_t>(1, total);
    filtered.resize((total - skip) * line);
    for (std::size_t r = skip; r < total; ++r) {
      const std::uint8_t* above = r == 0 ? nullptr : raw.data() + (r - 1) * o.rowBytes;
      filter.Filter(raw.data() + r * o.rowBytes, above, filtered.data() + (r - skip) * line);
    }
    const std::size_t primed = (context - skip) * line;
    const std::uint8_t* own = filtered.data() + primed;
    filteredLength = rows * line;
    adler = static_cast<std::uint32_t>(adler32_z(1, own, filteredLength));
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
      out[1] = compression == Compression::kRuns ? 0x01 : 0x9C;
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
    crc = static_cast<std::uint32_t>(crc32_z(crc32_z(0, reinterpret_cast<const Bytef*>("IDAT"), 4), out.data(),
                                             out.size()));
  }
};

IdatEncoder::IdatEncoder(const IdatOptions& options, std::FILE* out) : options_(options), out_(out) {
  options_.threads = std::max(1u, options_.threads);
  const std::size_t bandBytes =
      options_.bandBytes != 0 ? options_.bandBytes : options_.threads == 1 ? std::size_t{1} << 20 : std::size_t{256} << 10;
  const std::size_t rowBytes = std::max<std::size_t>(1, options_.rowBytes);
  bandRows_ = std::max<std::size_t>(1, bandBytes / rowBytes);
  // Enough filtered rows to fill the window, and the row above them.
  contextRows_ = (kWindow + options_.rowBytes) / (options_.rowBytes + 1) + 1;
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
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

bool IdatEncoder::Row(const std::uint8_t* row) {
  if (failed_ || finished_) return false;
  Band& band = *filling_;
  if (band.rows == bandRows_) {
    Submit(false);
    if (failed_) return false;
  }
  Band& next = *filling_;
  next.raw.resize((next.context + next.rows + 1) * options_.rowBytes);
  std::memcpy(next.raw.data() + (next.context + next.rows) * options_.rowBytes, row, options_.rowBytes);
  ++next.rows;
  return true;
}

bool IdatEncoder::Finish() {
  if (failed_ || finished_) return false;
  Submit(true);
  while (!failed_ && !inFlight_.empty()) WriteOldest();
  finished_ = true;
  Stop();
  return !failed_;
}

// Compresses the first band both ways and keeps the smaller, unless it is
// within a twentieth: runs are several times faster.
void IdatEncoder::ChooseCompression() {
  Band trial;
  trial.raw = filling_->raw;
  trial.rows = filling_->rows;
  trial.fromTop = trial.first = trial.last = true;
  RowFilter filter(options_.rowBytes, options_.bpp, options_.filter);
  Stream stream;
  trial.compression = Compression::kRuns;
  trial.Compress(options_, stream, filter);
  const std::size_t runs = trial.out.size();
  trial.compression = Compression::kMatches;
  trial.Compress(options_, stream, filter);
  options_.compression = trial.ok && trial.out.size() * 20 < runs * 19 ? Compression::kMatches : Compression::kRuns;
  filling_->compression = options_.compression;
}

void IdatEncoder::Submit(bool last) {
  if (options_.compression == Compression::kChoose) ChooseCompression();
  std::unique_ptr<Band> band = std::move(filling_);
  band->last = last;
  // The next band starts with the rows that prime it.
  if (spare_.empty()) {
    filling_ = std::make_unique<Band>();
  } else {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  Band& next = *filling_;
  const std::size_t total = band->context + band->rows, keep = std::min(contextRows_, total);
  next.raw.assign(band->raw.end() - static_cast<std::ptrdiff_t>(keep * options_.rowBytes), band->raw.end());
  next.context = keep;
  next.rows = 0;
  next.fromTop = band->fromTop && keep == total;
  next.first = next.last = next.done = false;
  next.compression = options_.compression;

  if (options_.threads == 1) {
    if (!inline_) inline_ = std::make_unique<Stream>();
    RowFilter filter(options_.rowBytes, options_.bpp, options_.filter);
    band->Compress(options_, *inline_, filter);
    band->done = true;
    inFlight_.push_back(std::move(band));
    WriteOldest();
    return;
  }
  if (!started_) {
    started_ = true;
    for (unsigned t = 0; t < options_.threads; ++t) workers_.emplace_back([this] { Work(); });
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(band.get());
    inFlight_.push_back(std::move(band));
  }
  work_.notify_one();
  // Two bands a thread keep every thread busy while the oldest is written.
  while (!failed_ && inFlight_.size() > 2 * static_cast<std::size_t>(options_.threads)) WriteOldest();
}

void IdatEncoder::Work() {
  Stream stream;
  RowFilter filter(options_.rowBytes, options_.bpp, options_.filter);
  for (;;) {
    Band* band = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      band = queue_.front();
      queue_.pop_front();
    }
    band->Compress(options_, stream, filter);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      band->done = true;
    }
    done_.notify_all();
  }
}

// Waits for the oldest band and writes its chunk.
bool IdatEncoder::WriteOldest() {
  Band* band = inFlight_.front().get();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return band->done; });
  }
  if (!band->ok) {
    failed_ = true;
    return false;
  }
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
  if (std::fwrite(head, 1, 8, out_) != 8 ||
      std::fwrite(band->out.data(), 1, band->out.size(), out_) != band->out.size() ||
      std::fwrite(tail, 1, trailer + 4, out_) != trailer + 4) {
    failed_ = true;
  }
  spare_.push_back(std::move(inFlight_.front()));
  inFlight_.pop_front();
  return !failed_;
}

}  // namespace pcx::tool
