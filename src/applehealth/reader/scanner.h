#pragma once
// The fast reader of export files: a byte scanner built for the shape exports
// have. It accepts only documents it can show to be well-formed and reads
// them exactly as expat does; for anything else, malformed input included, it
// declines and the caller hands the whole document to expat, which gives the
// verdict and the message.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "applehealth/reader/health_data.h"
#include "applehealth/reader/progress.h"

namespace fodrik::applehealth {

// The longest single token (a tag, a comment, a run of text) the scanner
// reads; it leaves a longer one to expat, which gives up on a tag or comment
// this long. No token of a real export comes near it.
inline constexpr std::size_t kMaxToken = std::size_t{256} << 20;

// Why the scanner left a document to expat, and the byte where it stopped.
struct Declined {
  std::string reason;
  std::uint64_t offset = 0;
};
using Scanned = std::expected<HealthData, Declined>;

struct ScanOptions {
  // Bytes per read; small values put block seams everywhere (for tests).
  std::size_t blockBytes = std::size_t{4} << 20;
  // Parts of a file read in parallel, each by its own thread; 0 picks by
  // size and cores. Any value gives the same result.
  unsigned parts = 0;
  // Told, after each block read, how much of the document is known to be
  // read: bytes read in parallel count once the parts before them are, and a
  // stretch read again does not count twice. Never past the total, and the
  // total exactly when the scan succeeds.
  ReadProgress progress{};
  // Once requested, the scan declines ("stopped") at its next block.
  std::stop_token stop{};
  // What the document keeps beyond the named kinds.
  Keep keep{};
};

// A document that can only be read in order, such as an archive entry being
// inflated. The scanner reads it from one thread, a round of a few blocks at
// a time, and scans each round's pieces in parallel while it reads the next
// (with `parts` 1: in order, as it reads).
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Copies up to `n` of the next bytes to `dst`: how many, 0 at the end, or
  // -1 when the source failed (the source keeps why).
  virtual long read(char* dst, std::size_t n) = 0;
};

// Reads the file fd names, which must be at offset 0; `total` is its size
// (0 when unknown, which also means it is read in one part, in order).
Scanned ScanExport(int fd, std::uint64_t total, const ScanOptions& options = {});
// The same over a source read in order; its progress is the source's to
// tell. `parts` is the pieces per round (0: four per core), `blockBytes`
// four times a piece's size.
Scanned ScanExport(BlockSource& source, const ScanOptions& options = {});
// The same over a document in memory, read in blocks as a file would be.
Scanned ScanExportText(std::string_view xml, const ScanOptions& options = {});

}  // namespace fodrik::applehealth
