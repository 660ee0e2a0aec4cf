#include "applehealth/reader/scanner.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "applehealth/reader/scanner_bytes.h"
#include "applehealth/reader/scanner_content.h"
#include "applehealth/reader/scanner_prolog.h"

namespace fodrik::applehealth {

namespace {

using detail::Content;
using detail::kClass;
using detail::kNameStart;
using detail::Step;

// ---------------------------------------------------------------------------
// Input: a file read with pread (or read, when it cannot seek), a source read
// in order, or text.

struct FdInput {
  int fd;
  bool seekable;
  std::stop_token stop;
  long readAt(char* dst, std::size_t n, std::uint64_t at) const {
    if (stop.stop_requested()) return -1;
    for (;;) {
      const ssize_t r = seekable ? ::pread(fd, dst, n, static_cast<off_t>(at)) : ::read(fd, dst, n);
      if (r >= 0 || errno != EINTR) return static_cast<long>(r);
    }
  }
};

// Read in one part, so offsets always follow on.
struct SourceInput {
  BlockSource& source;
  long readAt(char* dst, std::size_t n, std::uint64_t) const { return source.read(dst, n); }
};

struct TextInput {
  std::string_view text;
  long readAt(char* dst, std::size_t n, std::uint64_t at) const {
    if (at >= text.size()) return 0;
    n = std::min<std::size_t>(n, text.size() - at);
    std::memcpy(dst, text.data() + at, n);
    return static_cast<long>(n);
  }
};

constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};

// The bytes [begin, end) of an input, read in blocks into a buffer that keeps
// the unread tail, with padding after the data: zeros at the document's end,
// and a '<' first where a part ends before it, since one starts there.
template <class Input>
class Window {
 public:
  static constexpr std::size_t kPadding = 64;

  Window(const Input& in, std::uint64_t begin, std::uint64_t end, bool last, std::size_t block)
      : in_(in), next_(begin), end_(end), last_(last), block_(std::max<std::size_t>(block, 1)), base_(begin) {}

  char* data() { return buf_.get(); }
  std::size_t size() const { return len_; }
  std::uint64_t base() const { return base_; }  // input offset of data()[0]
  bool exhausted() const { return exhausted_; }
  bool last() const { return last_; }
  // Where the part ends; may move while nothing past it has been read.
  std::uint64_t end() const { return end_; }
  void setEnd(std::uint64_t end, bool last) {
    end_ = end;
    last_ = last;
  }
  std::uint64_t readUpTo() const { return next_; }

  // Drops the bytes before `keep`.
  void drop(std::size_t keep) {
    if (keep == 0) return;
    std::memmove(buf_.get(), buf_.get() + keep, len_ - keep);
    len_ -= keep;
    base_ += keep;
  }

  // Appends up to one block; returns the bytes read, or -1 with errno.
  long fill() {
    if (len_ + block_ + kPadding > cap_) {
      const std::size_t cap = std::max(cap_ * 2, len_ + block_ + kPadding);
      auto grown = std::make_unique_for_overwrite<char[]>(cap);
      if (len_) std::memcpy(grown.get(), buf_.get(), len_);
      buf_ = std::move(grown);
      cap_ = cap;
    }
    std::size_t got = 0;
    while (got < block_ && next_ < end_) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block_ - got, end_ - next_));
      const long n = in_.readAt(buf_.get() + len_ + got, want, next_);
      if (n < 0) return -1;
      if (n == 0) {
        if (!last_) return -1;  // the file shrank under us
        end_ = next_;
        break;
      }
      got += static_cast<std::size_t>(n);
      next_ += static_cast<std::uint64_t>(n);
    }
    exhausted_ = next_ >= end_;
    len_ += got;
    std::memset(buf_.get() + len_, 0, kPadding);
    if (exhausted_ && !last_) buf_[len_] = '<';
    return static_cast<long>(got);
  }

 private:
  const Input& in_;
  std::uint64_t next_, end_;
  bool last_;
  std::size_t block_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0, len_ = 0;
  std::uint64_t base_;
  bool exhausted_ = false;
};

// Prologs are small, and so is every token of a real export; anything this
// large is left to expat, which streams it.
constexpr std::size_t kMaxProlog = std::size_t{64} << 20;

// How the scan of one part ended: cleanly at the part's end, or stopped at
// `stop` (Decline, or More when the part ended inside a comment).
struct Outcome {
  Step step = Step::Done;
  std::uint64_t stop = 0;
  const char* reason = "";
};

// Scans a window's part from `pos` into `content` (a Window, or a Held piece
// of a round). `read` is told the bytes of every block read.
template <class W, class Read>
Outcome scanPart(Content& content, W& w, std::size_t pos, const Read& read) {
  auto stopped = [&](Step s, const char* why, std::size_t at) { return Outcome{s, w.base() + at, why}; };
  auto more = [&]() {
    const long n = w.fill();
    if (n > 0) read(static_cast<std::uint64_t>(n));
    return n >= 0;
  };
  std::size_t searchFrom = pos + 1;  // no '<' lies between pos + 1 and here
  for (;;) {
    char* data = w.data();
    const char* p = data + pos;
    const char* limit = data + w.size();
    const char* end = limit;
    if (!w.exhausted()) {
      // Up to the last '<': every tag before it is then whole.
      const char* from = data + std::max(searchFrom, pos + 1);
      end = from < limit ? static_cast<const char*>(::memrchr(from, '<', static_cast<std::size_t>(limit - from)))
                         : nullptr;
      if (!end) {
        // One text or comment this long is expat's to stream.
        if (w.size() - pos > kMaxToken) return stopped(Step::Decline, "long token", pos);
        searchFrom = w.size() - pos;
        w.drop(pos);
        pos = 0;
        if (!more()) return stopped(Step::Decline, "read error", pos);
        continue;
      }
    }
    const Step s = content.scan(p, end, limit, w.exhausted() && w.last());
    pos = static_cast<std::size_t>(p - data);
    if (s == Step::Decline) return stopped(s, content.reason(), pos);
    if (w.exhausted()) {
      if (s == Step::More || p < limit) return stopped(w.last() ? Step::Decline : Step::More, "unfinished", pos);
      return stopped(Step::Done, "", pos);
    }
    if (s == Step::More && w.size() - pos > kMaxToken) return stopped(Step::Decline, "long token", pos);
    w.drop(pos);
    pos = 0;
    searchFrom = 1;
    if (!more()) return stopped(Step::Decline, "read error", pos);
  }
}

// Where the document may be cut for scanning in parallel: a '<' that starts
// a tag at the start of a line, or after one blank, as the elements under
// the root are in exports. A wrong guess only costs time: each part is
// checked against the state its predecessor really ended in.
template <class Input>
std::vector<std::uint64_t> chooseCuts(const Input& in, std::uint64_t from, std::uint64_t total, unsigned parts) {
  std::vector<std::uint64_t> cuts;
  std::string probe(std::size_t{1} << 16, '\0');
  for (unsigned i = 1; i < parts; ++i) {
    const std::uint64_t at = std::max(from, total / parts * i);
    if (!cuts.empty() && at <= cuts.back()) continue;
    const long n = in.readAt(probe.data(), probe.size(), at);
    if (n <= 0) break;
    const std::string_view text(probe.data(), static_cast<std::size_t>(n));
    for (std::size_t k = text.find('\n'); k != std::string_view::npos; k = text.find('\n', k + 1)) {
      std::size_t lt = k + 1;
      if (lt < text.size() && text[lt] == ' ') ++lt;
      if (lt + 1 < text.size() && text[lt] == '<' && (kClass[static_cast<unsigned char>(text[lt + 1])] & kNameStart)) {
        cuts.push_back(at + lt);
        break;
      }
    }
  }
  return cuts;
}

// Parts below this size are not worth the bookkeeping.
constexpr std::uint64_t kMinPart = std::uint64_t{32} << 20;

unsigned threadsFor(unsigned parts) {
  return std::clamp(std::thread::hardware_concurrency(), 1u, std::min(parts, 8u));
}

// A few parts per thread, so a thread slowed by the rest of the machine, or
// a slower stretch of the file, holds the others up by one part at most.
unsigned partsFor(std::uint64_t bytes, const ScanOptions& options) {
  if (options.parts) return options.parts;
  const unsigned threads = threadsFor(8);
  const unsigned most = threads == 1 ? 1 : 4 * threads;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(bytes / kMinPart, 1, most));
}

std::unexpected<Declined> declined(std::string why, std::uint64_t at) {
  return std::unexpected(Declined{std::move(why), at});
}

// Reads the prolog through expat, block by block; tells where the root's
// start tag ends.
template <class Input>
std::expected<std::size_t, Declined> readProlog(Window<Input>& w, ProgressMeter& meter) {
  detail::PrologReader pr;
  if (!pr.created()) return declined("out of memory", 0);
  std::size_t fed = 0;
  for (;;) {
    const long n = w.fill();
    if (n < 0) return declined("read error", w.size());
    meter.at(w.readUpTo());
    const bool ok = pr.feed(w.data() + fed, w.size() - fed, w.exhausted());
    fed = w.size();
    if (pr.unusual()) return declined(pr.unusual(), fed);
    if (pr.found()) return static_cast<std::size_t>(pr.rootEnd());
    if (!ok) return declined("prolog", fed);
    if (w.exhausted()) return declined("no root element", fed);
    if (w.size() > kMaxProlog) return declined("long prolog", fed);
  }
}

template <class Input>
Scanned scan(const Input& in, bool splittable, std::uint64_t total, const ScanOptions& options) {
  // Only this thread reports progress, as the position up to which the
  // document is known to be read; bytes read twice do not count twice.
  ProgressMeter meter(options.progress, total);

  Window<Input> w(in, 0, splittable ? total : kNoEnd, true, options.blockBytes);
  auto prolog = readProlog(w, meter);
  if (!prolog) return std::unexpected(std::move(prolog.error()));
  const std::size_t rootEnd = *prolog;
  const bool rootClosed = rootEnd >= 2 && w.data()[rootEnd - 2] == '/';

  // Parts after the first assume they start among the root's children.
  std::vector<std::uint64_t> cuts;
  if (splittable && !rootClosed) {
    const unsigned parts = partsFor(total - std::min<std::uint64_t>(total, w.readUpTo()), options);
    if (parts > 1) cuts = chooseCuts(in, w.readUpTo(), total, parts);
  }
  const std::size_t n = cuts.size() + 1;
  std::vector<Content> contents;
  contents.reserve(n);
  contents.emplace_back(rootClosed, options.keep);
  for (std::size_t i = 1; i < n; ++i) contents.emplace_back(false, options.keep);
  std::vector<Outcome> outcomes(n);
  // A part joins the next when it ended exactly where that one begins, in the
  // state it assumed (the last: when it ended cleanly).
  auto joined = [&](std::size_t i) {
    const Outcome& o = outcomes[i];
    return o.step == Step::Done && (i + 1 == n || (o.stop == cuts[i] && contents[i].atTopLevel()));
  };
  // How far each part has read, and whether a finished part joins. The
  // document is known to be read as far as the first part that does not
  // (or not yet) has read: the parts before it all fit together.
  std::vector<std::atomic<std::uint64_t>> readTo(n);
  std::vector<std::atomic<bool>> joins(n);
  readTo[0].store(w.readUpTo(), std::memory_order_relaxed);
  for (std::size_t i = 1; i < n; ++i) readTo[i].store(cuts[i - 1], std::memory_order_relaxed);
  auto known = [&] {
    std::size_t k = 0;
    while (k + 1 < n && joins[k].load(std::memory_order_relaxed)) ++k;
    return readTo[k].load(std::memory_order_relaxed);
  };
  {
    // Threads take the parts after the first in order; this one reads the
    // first, then joins them.
    std::atomic<std::size_t> next{1};
    auto work = [&](bool reporting) {
      for (std::size_t i; (i = next.fetch_add(1)) < n;) {
        const std::uint64_t end = i + 1 < n ? cuts[i] : total;
        Window<Input> part(in, cuts[i - 1], end, i + 1 == n, options.blockBytes);
        outcomes[i] = scanPart(contents[i], part, 0, [&](std::uint64_t) {
          readTo[i].store(part.readUpTo(), std::memory_order_relaxed);
          if (reporting) meter.at(known());
        });
        joins[i].store(joined(i), std::memory_order_relaxed);
      }
    };
    std::vector<std::jthread> workers;
    if (n > 1)
      for (unsigned t = 1; t < threadsFor(static_cast<unsigned>(n)); ++t) workers.emplace_back(work, false);
    if (n > 1) w.setEnd(cuts[0], false);
    outcomes[0] = scanPart(contents[0], w, rootEnd, [&](std::uint64_t) {
      readTo[0].store(w.readUpTo(), std::memory_order_relaxed);
      meter.at(known());
    });
    joins[0].store(joined(0), std::memory_order_relaxed);
    work(true);
  }
  meter.at(known());  // with the other threads' parts

  // Each part counts only when the one before ended exactly where it began,
  // in the state it assumed; from the first that does not, the document is
  // read on in order.
  std::size_t i = 0;
  while (i + 1 < n && joined(i)) ++i;
  Outcome last = outcomes[i];
  if (last.step == Step::More || (i + 1 < n && last.step == Step::Done)) {
    Window<Input> rest(in, last.stop, total, true, options.blockBytes);
    last = scanPart(contents[i], rest, 0, [&](std::uint64_t) { meter.at(rest.readUpTo()); });
  }
  if (last.step == Step::Decline) return declined(last.reason, last.stop);
  if (!contents[i].closed()) return declined("unclosed root element", last.stop);
  std::vector<Builder*> later;
  for (std::size_t k = 1; k <= i; ++k) later.push_back(&contents[k].builder());
  contents[0].builder().append(later);
  HealthData document = std::move(contents[0]).finish();
  meter.finish();
  return document;
}

// ---------------------------------------------------------------------------
// A source read in order, scanned in parallel a round at a time. A round is a
// few pieces of the document, each read into a buffer of its own and ending
// where a part could start, and the last before its last '<'; the pieces are
// scanned where they lie, as parts of a file are, while this thread reads
// the next round. The reader of a round's last piece carries on into the
// next round, so only the cuts inside a round are guesses.

// A piece of a round, padded as a Window pads its part.
struct Piece {
  std::unique_ptr<char[]> data;
  std::size_t cap = 0, len = 0;
  std::uint64_t base = 0;  // document offset of data[0]

  // Room for n bytes and the padding after them; keeps what is held.
  void reserve(std::size_t n) {
    n += Window<TextInput>::kPadding;
    if (n <= cap) return;
    n = std::max(n, cap + cap / 2);
    auto grown = std::make_unique_for_overwrite<char[]>(n);
    if (len) std::memcpy(grown.get(), data.get(), len);
    data = std::move(grown);
    cap = n;
  }
  // Zeros at the document's end; a '<' first where the next piece starts.
  void pad(bool atEnd) {
    std::memset(data.get() + len, 0, Window<TextInput>::kPadding);
    if (!atEnd) data[len] = '<';
  }
};

// A piece scanned where it lies, as a Window that has read all of its part.
struct Held {
  const char* bytes;
  std::size_t length;
  std::uint64_t at;
  bool isLast;
  char* data() const { return const_cast<char*>(bytes); }  // only read
  std::size_t size() const { return length; }
  std::uint64_t base() const { return at; }
  bool exhausted() const { return true; }
  bool last() const { return isLast; }
  void drop(std::size_t) {}
  long fill() { return -1; }  // never asked: it is exhausted
};

struct Round {
  std::vector<Piece> pieces;
  std::size_t count = 0;  // pieces in use
  bool final = false;     // its last piece ends the document
  Held held(std::size_t j) const {
    const Piece& p = pieces[j];
    return Held{p.data.get(), p.len, p.base, final && j + 1 == count};
  }
  std::uint64_t end() const { return pieces[count - 1].base + pieces[count - 1].len; }
  // The bytes from document offset `from` to the round's end, padded.
  std::string tail(std::uint64_t from) const {
    std::string out;
    for (std::size_t j = 0; j < count; ++j) {
      const Piece& p = pieces[j];
      if (p.base + p.len <= from) continue;
      const auto skip = static_cast<std::size_t>(from > p.base ? from - p.base : 0);
      out.append(p.data.get() + skip, p.len - skip);
    }
    return out;
  }
};

// Reads a source into rounds, starting each with what followed the last.
class RoundReader {
 public:
  enum class Filled { Ok, ReadError, LongToken };

  RoundReader(BlockSource& source, std::size_t pieceBytes, std::string carry, std::uint64_t at, bool eof)
      : source_(source), pieceBytes_(std::max<std::size_t>(pieceBytes, 1)), carry_(std::move(carry)), at_(at),
        eof_(eof) {}

  Filled fill(Round& r) {
    r.count = 0;
    r.final = false;
    for (std::size_t j = 0; j < r.pieces.size(); ++j) {
      Piece& p = r.pieces[j];
      p.base = at_;
      p.len = 0;
      p.reserve(carry_.size() + pieceBytes_);
      std::memcpy(p.data.get(), carry_.data(), carry_.size());
      p.len = carry_.size();
      carry_.clear();
      const bool lastPiece = j + 1 == r.pieces.size();
      std::size_t cut = 0, target = std::max(pieceBytes_, p.len + 1);
      // No cut lies before `from`: a piece that grows is searched only where
      // it grew, so a long token costs a pass over it, not one per block.
      std::size_t from = 0;
      for (;;) {
        p.reserve(target);
        while (p.len < target && !eof_) {
          const long n = source_.read(p.data.get() + p.len, target - p.len);
          if (n < 0) return Filled::ReadError;
          if (n == 0) eof_ = true;
          p.len += static_cast<std::size_t>(n);
        }
        if (eof_) {
          p.pad(true);
          r.count = j + 1;
          r.final = true;
          at_ = p.base + p.len;
          return Filled::Ok;
        }
        cut = lastPiece ? lastLessThan(p, from) : lastLineStart(p, from);
        if (cut) break;
        if (p.len > kMaxToken) return Filled::LongToken;
        from = p.len;
        target = p.len + pieceBytes_;
      }
      carry_.assign(p.data.get() + cut, p.len - cut);
      p.len = cut;
      p.pad(false);
      at_ = p.base + cut;
      r.count = j + 1;
    }
    return Filled::Ok;
  }

  std::uint64_t at() const { return at_; }

 private:
  // Where a round may end: before its last '<' (0: none past the first
  // byte), looking at `from` on.
  static std::size_t lastLessThan(const Piece& p, std::size_t from) {
    from = std::max<std::size_t>(from, 1);
    if (p.len <= from) return 0;
    const void* lt = ::memrchr(p.data.get() + from, '<', p.len - from);
    return lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - p.data.get()) : 0;
  }
  // Where the next piece may start, as chooseCuts guesses: the last tag at
  // the start of a line, or after one blank (0: none); a line break before
  // `from` was passed over only for want of the bytes after it.
  static std::size_t lastLineStart(const Piece& p, std::size_t from) {
    const std::string_view text(p.data.get(), p.len);
    const std::size_t first = from > 3 ? from - 3 : 1;
    for (std::size_t end = text.size(); end > first;) {
      const void* nl = ::memrchr(text.data() + first, '\n', end - first);
      if (!nl) break;
      const auto k = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
      end = k;
      std::size_t lt = k + 1;
      if (lt < text.size() && text[lt] == ' ') ++lt;
      if (lt + 1 < text.size() && text[lt] == '<' && (kClass[static_cast<unsigned char>(text[lt + 1])] & kNameStart))
        return lt;
    }
    return 0;
  }

  BlockSource& source_;
  const std::size_t pieceBytes_;
  std::string carry_;
  std::uint64_t at_;
  bool eof_;
};

Scanned scanSource(BlockSource& source, const ScanOptions& options) {
  ProgressMeter meter({}, 0);  // the source tells its own progress
  const SourceInput in{source};
  std::optional<Window<SourceInput>> prologWindow(std::in_place, in, 0, kNoEnd, true, options.blockBytes);
  auto& w = *prologWindow;
  auto prolog = readProlog(w, meter);
  if (!prolog) return std::unexpected(std::move(prolog.error()));
  const std::size_t rootEnd = *prolog;
  const bool rootClosed = rootEnd >= 2 && w.data()[rootEnd - 2] == '/';
  // Pieces of a quarter of a block, four per thread: a thread left alone
  // with a round's last piece keeps the others waiting only briefly, and two
  // rounds hold as much as the windows of a file read in parallel.
  const unsigned threads = threadsFor(8);
  const unsigned parts = options.parts ? options.parts : threads == 1 ? 1 : 4 * threads;
  std::deque<Content> contents;
  contents.emplace_back(rootClosed, options.keep);
  if (rootClosed || parts == 1) {
    const Outcome o = scanPart(contents[0], w, rootEnd, [](std::uint64_t) {});
    if (o.step == Step::Decline) return declined(o.reason, o.stop);
    if (!contents[0].closed()) return declined("unclosed root element", o.stop);
    return std::move(contents[0]).finish();
  }

  RoundReader reader(source, options.blockBytes / 4, std::string(w.data() + rootEnd, w.size() - rootEnd),
                     w.base() + rootEnd, w.exhausted());
  prologWindow.reset();  // its block is not needed again
  auto failed = [&](RoundReader::Filled f) {
    return declined(f == RoundReader::Filled::ReadError ? "read error" : "long token", reader.at());
  };
  Round cur, next;
  cur.pieces.resize(parts);
  next.pieces.resize(parts);
  if (auto f = reader.fill(cur); f != RoundReader::Filled::Ok) return failed(f);
  for (;;) {
    const std::size_t n = cur.count;
    const std::size_t first = contents.size() - 1;  // the reader carried on from the last round
    for (std::size_t i = 1; i < n; ++i) contents.emplace_back(false, options.keep);
    auto content = [&](std::size_t i) -> Content& { return contents[first + i]; };
    std::vector<Outcome> outcomes(n);
    auto filled = RoundReader::Filled::Ok;
    {
      std::atomic<std::size_t> taken{0};
      auto work = [&] {
        for (std::size_t i; (i = taken.fetch_add(1)) < n;) {
          Held piece = cur.held(i);
          outcomes[i] = scanPart(content(i), piece, 0, [](std::uint64_t) {});
        }
      };
      std::vector<std::jthread> workers;
      for (std::size_t t = 1; t < std::min<std::size_t>(threads, n); ++t) workers.emplace_back(work);
      if (!cur.final) filled = reader.fill(next);
      work();
    }
    // As for parts of a file: each counts only when the one before ended
    // exactly where it began, in the state it assumed; from the first that
    // does not, the round is read on in order.
    auto joined = [&](std::size_t i) {
      const Outcome& o = outcomes[i];
      const Piece& p = cur.pieces[i];
      return o.step == Step::Done && o.stop == p.base + p.len && content(i).atTopLevel();
    };
    std::size_t i = 0;
    while (i + 1 < n && joined(i)) ++i;
    Outcome last = outcomes[i];
    if (i + 1 < n && (last.step == Step::More || last.step == Step::Done)) {
      std::string rest = cur.tail(last.stop);
      const std::size_t length = rest.size();
      rest.append(Window<TextInput>::kPadding, '\0');
      if (!cur.final) rest[length] = '<';
      Held held{rest.data(), length, last.stop, cur.final};
      last = scanPart(content(i), held, 0, [](std::uint64_t) {});
    }
    while (contents.size() > first + i + 1) contents.pop_back();
    if (last.step == Step::Decline) return declined(last.reason, last.stop);
    if (cur.final) {
      if (!contents.back().closed()) return declined("unclosed root element", last.stop);
      break;
    }
    if (filled != RoundReader::Filled::Ok) return failed(filled);
    // A comment running past the round is read again with what follows it.
    if (last.step == Step::More) {
      const std::string back = cur.tail(last.stop);
      Piece& p = next.pieces[0];
      p.reserve(p.len + back.size());
      std::memmove(p.data.get() + back.size(), p.data.get(), p.len);
      std::memcpy(p.data.get(), back.data(), back.size());
      p.len += back.size();
      p.base = last.stop;
      p.pad(next.final && next.count == 1);
      if (p.len > kMaxToken) return declined("long token", last.stop);
    }
    std::swap(cur, next);
  }
  std::vector<Builder*> later;
  for (std::size_t k = 1; k < contents.size(); ++k) later.push_back(&contents[k].builder());
  contents[0].builder().append(later);
  return std::move(contents[0]).finish();
}

// A read that failed because the scan was stopped says so.
Scanned unlessStopped(Scanned scanned, const ScanOptions& options) {
  if (!scanned && options.stop.stop_requested()) scanned.error().reason = "stopped";
  return scanned;
}

// A source that fails its reads once the scan is stopped.
class Stoppable final : public BlockSource {
 public:
  Stoppable(BlockSource& source, std::stop_token stop) : source_(source), stop_(std::move(stop)) {}
  long read(char* dst, std::size_t n) override { return stop_.stop_requested() ? -1 : source_.read(dst, n); }

 private:
  BlockSource& source_;
  std::stop_token stop_;
};

}  // namespace

Scanned ScanExport(int fd, std::uint64_t total, const ScanOptions& options) {
  const bool seekable = total > 0 && ::lseek(fd, 0, SEEK_CUR) == 0;
  return unlessStopped(scan(FdInput{fd, seekable, options.stop}, seekable, seekable ? total : 0, options), options);
}

Scanned ScanExport(BlockSource& source, const ScanOptions& options) {
  Stoppable stoppable(source, options.stop);
  return unlessStopped(scanSource(stoppable, options), options);
}

Scanned ScanExportText(std::string_view xml, const ScanOptions& options) {
  return scan(TextInput{xml}, true, xml.size(), options);
}

}  // namespace fodrik::applehealth
