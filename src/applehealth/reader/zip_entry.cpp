/*
 * Picks the health export out of a ZIP archive and streams its XML, decoding on a second thread
 * while the caller consumes. Archive::open chooses the entry and takes its sizes, CRC and method
 * from the directory; Archive::read opens that entry as stored and starts an EntryStream on it.
 * The inflater fills a ring of blocks, or a buffer the reader lends, and the two threads meet
 * under one mutex and condition variable. CRC and size are checked after the last byte is decoded,
 * so data already returned is confirmed only once a read ends in 0. The archive must stay open
 * while its stream is read.
 */
#include "applehealth/reader/zip_entry.h"

#include <expat.h>
#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/fd.h"
#include "common/files.h"
#include "common/text.h"

namespace fodrik::applehealth::zip {

namespace {

std::string libzipMessage(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  // Copied before zip_error_fini, as the text can belong to `e`.
  std::string m = zip_error_strerror(&e);
  zip_error_fini(&e);
  return m;
}

std::unexpected<Error> readingFailed(std::string cause) { return fail("reading the archive", Error{std::move(cause)}); }

// How much of an entry is inflated to see what document it holds: enough for
// the long document type declaration exports start with.
constexpr std::size_t kSniffBytes = std::size_t{64} << 10;

struct RootSeen {
  XML_Parser parser = nullptr;
  std::string name{};
  bool found = false;
};

// The first start tag is the root, so parsing ends here. XML_StopParser needs the parser, which is
// why RootSeen carries it.
void XMLCALL rootStart(void* ud, const XML_Char* name, const XML_Char**) {
  auto& r = *static_cast<RootSeen*>(ud);
  r.name = name;
  r.found = true;
  XML_StopParser(r.parser, XML_FALSE);
}

// Why the entry's first bytes show no export, empty when they do or when
// the entry cannot be inflated to tell.
std::string notAnExport(zip_t* za, zip_uint64_t index) {
  // Opened without ZIP_FL_COMPRESSED, so libzip inflates for this look. When it cannot, say for an
  // encrypted entry, the empty answer lets the entry through and Archive::open then reports the
  // real cause.
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(za, index, 0), &zip_fclose);
  if (!file) return {};
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                                       &XML_ParserFree);
  if (!parser) return {};
  RootSeen root{.parser = parser.get()};
  XML_SetUserData(parser.get(), &root);
  XML_SetStartElementHandler(parser.get(), rootStart);
  char buf[16 << 10];
  // Four full 16 KiB reads reach the limit; short reads just take more rounds. The limit is tested
  // before a read, so the last one may run past it by less than a buffer.
  for (std::size_t read = 0; read < kSniffBytes;) {
    const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
    if (n < 0) return {};
    read += static_cast<std::size_t>(n);
    const XML_Status st = XML_Parse(parser.get(), buf, static_cast<int>(n), n == 0);
    // Tested before the status: a parser stopped by rootStart makes XML_Parse return an error,
    // which would otherwise pass for bad XML.
    if (root.found) return root.name == "HealthData" ? "" : "its root element is <" + root.name + ">";
    if (st != XML_STATUS_OK) return "it is not XML";
    if (n == 0) break;
  }
  return "it has no root element in its first " + std::to_string(kSniffBytes >> 10) + " KiB";
}

bool isXml(std::string_view name) {
  // The length test comes first because size() - 4 would wrap for a shorter name.
  return name.size() >= 4 && equalsIgnoringAsciiCase(name.substr(name.size() - 4), ".xml");
}

// The entry holding the document (see Archive::open).
Result<zip_uint64_t> findDocument(zip_t* za) {
  std::string passedOver;  // the first entry whose name fitted but whose bytes did not
  // Keeps the first reason alone, for the final error message. An entry that could not be inflated
  // counts as holding an export.
  auto holdsExport = [&](zip_uint64_t index, std::string_view name) {
    const std::string why = notAnExport(za, index);
    if (!why.empty() && passedOver.empty()) passedOver = "; passed over " + std::string(name) + ": " + why;
    return why.empty();
  };
  const zip_int64_t named = zip_name_locate(za, std::string(kEntryName).c_str(), 0);
  // The expected name wins at once when its content fits; other candidates are then not looked at,
  // so they cannot make the choice ambiguous.
  if (named >= 0 && holdsExport(static_cast<zip_uint64_t>(named), kEntryName)) return static_cast<zip_uint64_t>(named);

  std::vector<std::pair<zip_uint64_t, std::string>> inFolder, atTop;
  const zip_int64_t entries = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    // The entry at `named` was already tried and turned down above. When the lookup found nothing,
    // `named` is negative and matches no index.
    if (!raw || i == named) continue;
    const std::string_view name(raw);
    if (!isXml(name)) continue;
    const auto slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (base == "export_cda.xml") continue;
    // The folder is compared whole, with its slash: "a/b/c.xml" gives "a/b/", so an entry nested
    // deeper than kFolder lands in neither list.
    if (slash == std::string_view::npos) atTop.emplace_back(i, name);
    else if (name.substr(0, slash + 1) == kFolder) inFolder.emplace_back(i, name);
  }
  // The top level is tried only when the folder holds no export. Two or more in the same step are
  // an error rather than a guess; with three, the message names two and adds "and 1 more".
  for (const auto* step : {&inFolder, &atTop}) {
    std::vector<const std::pair<zip_uint64_t, std::string>*> found;
    for (const auto& e : *step)
      if (holdsExport(e.first, e.second)) found.push_back(&e);
    if (found.size() == 1) return found[0]->first;
    if (found.size() > 1) {
      std::string m = "more than one Apple Health export document in the archive: " + found[0]->second + " and " +
                      found[1]->second;
      if (found.size() > 2) m += " and " + std::to_string(found.size() - 2) + " more";
      return fail(std::move(m));
    }
  }
  return fail("no Apple Health export document in the archive (looked for " + std::string(kEntryName) +
              ", another .xml in " + std::string(kFolder) + ", an .xml at the top)" + passedOver);
}

}  // namespace

Result<bool> isArchive(int fd, std::string_view path) {
  char head[4];
  ssize_t n;
  // pread leaves the descriptor's offset alone. A file shorter than four bytes is simply no
  // archive, not an error.
  do n = ::pread(fd, head, sizeof head, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(files::errnoError("read " + std::string(path), errno));
  if (n != sizeof head) return false;
  // The second signature is the end record that an archive without entries starts with;
  // Archive::open then fails on it for want of a document.
  return std::memcmp(head, "PK\x03\x04", 4) == 0 || std::memcmp(head, "PK\x05\x06", 4) == 0;
}

// ---------------------------------------------------------------------------
// The stream: an inflater thread filling a ring of blocks, the reader taking
// them in order.

struct EntryStream::State {
  zip_file_t* file = nullptr;
  std::uint64_t size = 0, compressedSize = 0;
  std::uint32_t crc = 0;
  bool deflated = false;
  StreamOptions options;
  ReadProgress progress;

  std::vector<std::unique_ptr<char[]>> ring;
  std::vector<std::size_t> lengths;           // of each filled block
  std::vector<std::uint64_t> compressedRead;  // when each block was filled

  // Shared with the inflater, under `m`.
  std::mutex m;
  std::condition_variable cv;
  // These only grow; block i lives in slot i % ring.size(), and filled - taken never exceeds the
  // ring's size. With 4 slots, filled 6 and taken 3, slots 3, 0 and 1 hold data and slot 2 is
  // filled next. The inflater alone moves `filled`, the reader alone `taken`.
  std::uint64_t filled = 0, taken = 0;  // blocks so far
  bool ended = false, stopping = false;
  std::optional<Error> inflaterError;
  // A reader that finds nothing ready lends its own buffer, filled in place
  // of a block: bytes the reader would only have copied.
  char* direct = nullptr;
  std::size_t directCap = 0, directLength = 0;
  std::uint64_t directCompressed = 0;
  bool directDone = false;

  // The reader's own.
  bool holding = false;
  std::size_t at = 0;
  std::uint64_t told = 0;  // compressed bytes progress has heard of
  std::optional<Error> failure;

  std::thread inflater;

  ~State() {
    // No thread uses the file by now: ~EntryStream joins the inflater before the state goes.
    if (file) zip_fclose(file);
  }

  struct Target {
    char* data = nullptr;
    std::size_t cap = 0;
    bool lent = false;  // the reader's buffer
  };

  // Where to put the next bytes: a buffer the reader lends, or a free block
  // of the ring, waiting for the reader to hand one back; no data once the
  // reader has gone.
  Target next() {
    std::unique_lock l(m);
    for (;;) {
      cv.wait(l, [&] { return stopping || direct || filled - taken < ring.size(); });
      if (stopping) return {};
      // The block can be written without the lock: it stays out of the reader's sight until
      // publish() counts it.
      if (!direct) return {ring[filled % ring.size()].get(), options.blockBytes, false};
      // The reader may lend its buffer while a block is still being filled. Once published, that
      // block holds earlier bytes, so the buffer may be used only when nothing is waiting in the
      // ring.
      if (filled == taken) return {direct, directCap, true};
      // Blocks come first: the reader takes those instead.
      direct = nullptr;
      cv.notify_all();
    }
  }

  void publish(const Target& t, std::size_t length, std::uint64_t compressed) {
    std::lock_guard l(m);
    if (t.lent) {
      direct = nullptr;
      directLength = length;
      directCompressed = compressed;
      directDone = true;
    } else {
      // Output that exactly fills a block can leave the stream's end to be found in the next,
      // empty one. Counting that block would make read() return 0, the sign of the end, too early.
      if (length == 0) return;
      const auto k = filled % ring.size();
      lengths[k] = length;
      compressedRead[k] = compressed;
      ++filled;
    }
    cv.notify_all();
  }

  // The next compressed bytes, up to `n`; an entry shorter than its
  // directory says is an error.
  Result<std::size_t> input(void* dst, std::size_t n) {
    const zip_int64_t got = zip_fread(file, dst, n);
    if (got < 0) return readingFailed(zip_file_strerror(file));
    if (got == 0 && n > 0) return readingFailed("the entry ends early");
    return static_cast<std::size_t>(got);
  }

  // Decodes one target at a time; input left over from one carries on into the next. `read` counts
  // bytes fetched, not yet all decoded, so progress can run ahead by up to one input buffer.
  Result<void> inflate() {
    auto st = std::make_unique<inflate_state>();
    isal_inflate_init(st.get());
    st->crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, with the CRC-32 of the output
    auto in = std::make_unique_for_overwrite<std::uint8_t[]>(options.inputBytes);
    std::uint64_t left = compressedSize, read = 0, out = 0;
    while (st->block_state != ISAL_BLOCK_FINISH) {
      const Target t = next();
      // The reader has gone, so the success returned here reaches nobody.
      if (!t.data) return {};
      st->next_out = reinterpret_cast<std::uint8_t*>(t.data);
      st->avail_out = static_cast<std::uint32_t>(t.cap);
      while (st->avail_out > 0 && st->block_state != ISAL_BLOCK_FINISH) {
        if (st->avail_in == 0 && left > 0) {
          auto got = input(in.get(), static_cast<std::size_t>(std::min<std::uint64_t>(left, options.inputBytes)));
          if (!got) return std::unexpected(got.error());
          left -= *got;
          read += *got;
          st->next_in = in.get();
          st->avail_in = static_cast<std::uint32_t>(*got);
        }
        const int r = isal_inflate(st.get());
        // Positive codes otherwise tell of input or output running out, which the loop handles
        // itself; a wanted dictionary is positive too, but cannot be supplied.
        if (r < 0 || r == ISAL_NEED_DICT) return fail("corrupt deflate stream");
        // It stops short of a full block only for want of input.
        if (st->avail_out > 0 && st->block_state != ISAL_BLOCK_FINISH && st->avail_in == 0 && left == 0)
          return fail("truncated deflate stream");
      }
      const std::size_t length = t.cap - st->avail_out;
      out += length;
      // Handed over before the checks below, so the last bytes may reach the reader ahead of a CRC
      // failure.
      publish(t, length, read);
    }
    // The stream must fill the entry exactly: bytes after its end are not data.
    if (left != 0 || st->avail_in != 0) return fail("corrupt deflate stream");
    if (st->crc != crc) return fail("CRC mismatch");
    if (out != size) return fail("the entry's size differs from the archive's directory");
    return {};
  }

  // The stored counterpart of inflate(): the bytes pass through unchanged, so the CRC runs over
  // the input itself. An empty entry skips the loop and must have CRC 0 and size 0.
  Result<void> copy() {
    std::uint64_t left = compressedSize, read = 0;
    std::uint32_t sum = 0;
    while (left > 0) {
      const Target t = next();
      if (!t.data) return {};
      std::size_t length = 0;
      // zip_fread may return less than asked, so the target is topped up before it is published.
      while (length < t.cap && left > 0) {
        auto got = input(t.data + length, static_cast<std::size_t>(std::min<std::uint64_t>(left, t.cap - length)));
        if (!got) return std::unexpected(got.error());
        length += *got;
        left -= *got;
      }
      read += length;
      // Summed before publish(), after which the reader may change or free a lent buffer.
      sum = crc32_gzip_refl(sum, reinterpret_cast<const std::uint8_t*>(t.data), length);
      publish(t, length, read);
    }
    if (sum != crc) return fail("CRC mismatch");
    if (read != size) return fail("the entry's size differs from the archive's directory");
    return {};
  }

  // On the reader's thread.
  void tell(std::uint64_t compressed) {
    // Several blocks decoded from one input buffer carry the same count; only the first of them is
    // reported, so progress strictly rises.
    if (progress && compressed > told) progress(told = compressed, compressedSize);
  }

  void run() {
    auto r = deflated ? inflate() : copy();
    std::lock_guard l(m);
    // Either outcome is set after the last publish(), so the reader can drain the remaining blocks
    // before it acts on it.
    if (r) ended = true;
    else inflaterError = std::move(r.error());
    cv.notify_all();
  }
};

EntryStream::EntryStream(std::unique_ptr<State> state) : s_(std::move(state)) {
  auto& s = *s_;
  // At least 1, so that each block can make headway; at most 1 GiB, so that sizes fit the 32-bit
  // counts of inflate_state.
  s.options.blockBytes = std::clamp<std::size_t>(s.options.blockBytes, 1, std::size_t{1} << 30);
  // With two blocks, one can be filled while the other is being read.
  s.options.blocks = std::max<std::size_t>(s.options.blocks, 2);
  s.options.inputBytes = std::clamp<std::size_t>(s.options.inputBytes, 1, std::size_t{1} << 30);
  for (std::size_t i = 0; i < s.options.blocks; ++i)
    s.ring.push_back(std::make_unique_for_overwrite<char[]>(s.options.blockBytes));
  s.lengths.resize(s.options.blocks);
  s.compressedRead.resize(s.options.blocks);
  // Started last, as the thread uses the ring and its arrays at once. It refers to the State
  // itself, which stays at its heap address.
  s.inflater = std::thread([&s] { s.run(); });
}

EntryStream::~EntryStream() {
  {
    std::lock_guard l(s_->m);
    // Set under the lock, so that the inflater cannot miss it between testing its condition and
    // going to sleep.
    s_->stopping = true;
  }
  s_->cv.notify_all();
  // The inflater notices `stopping` only in next(), so this may wait until the current target is
  // done.
  s_->inflater.join();
}

// Returns -1 on failure, 0 at the end or for n == 0, and otherwise a count that may be below `n`.
// A failure is kept, and later calls repeat it.
long EntryStream::read(char* dst, std::size_t n) {
  auto& s = *s_;
  if (s.failure) return -1;
  // Looked at once per call: a request made during a wait below shows at the next call.
  if (s.options.stop.stop_requested()) {
    s.failure = Error{"stopped"};
    return -1;
  }
  if (n == 0) return 0;
  const std::size_t k = s.taken % s.ring.size();
  if (!s.holding) {
    std::uint64_t compressed;
    {
      std::unique_lock l(s.m);
      // Smaller buffers are not lent, as they would have the inflater work in pieces shorter than
      // a block.
      if (s.taken == s.filled && !s.ended && !s.inflaterError && n >= s.options.blockBytes) {
        s.direct = dst;
        s.directCap = std::min(n, std::size_t{1} << 30);
        s.directDone = false;
        s.cv.notify_all();
        s.cv.wait(l, [&] { return s.directDone || !s.direct || s.taken < s.filled || s.ended || s.inflaterError; });
        // Answered, declined, or withdrawn: the inflater only serves a
        // lent buffer while nothing else can happen.
        s.direct = nullptr;
        // An empty answer means the stream ended without more bytes; the wait below then learns
        // whether it ended well.
        if (s.directDone && s.directLength > 0) {
          s.directDone = false;
          compressed = s.directCompressed;
          // The progress callback runs without the lock, so it cannot hold up the inflater.
          l.unlock();
          s.tell(compressed);
          return static_cast<long>(s.directLength);
        }
        s.directDone = false;
      }
      s.cv.wait(l, [&] { return s.taken < s.filled || s.ended || s.inflaterError; });
      // Nothing is left in the ring here, so an inflater error surfaces only after the good blocks
      // before it.
      if (s.taken == s.filled) {
        if (!s.inflaterError) return 0;
        s.failure = s.inflaterError;
        return -1;
      }
      compressed = s.compressedRead[k];
    }
    s.holding = true;
    s.at = 0;
    s.tell(compressed);
  }
  // A held block needs no lock, since next() cannot reuse its slot until `taken` moves. Reads of
  // 40 from a block of 100 give 40, 40 and 20, and the third hands the block back.
  const std::size_t length = std::min(n, s.lengths[k] - s.at);
  std::memcpy(dst, s.ring[k].get() + s.at, length);
  s.at += length;
  if (s.at == s.lengths[k]) {
    {
      std::lock_guard l(s.m);
      ++s.taken;
    }
    s.cv.notify_all();
    s.holding = false;
  }
  return static_cast<long>(length);
}

const std::optional<Error>& EntryStream::failure() const { return s_->failure; }

// For a caller that has what it needs but still wants the entry verified: the CRC and size checks
// come after the final byte.
Result<void> EntryStream::readToEnd() {
  std::vector<char> sink(std::size_t{1} << 16);
  long n;
  while ((n = read(sink.data(), sink.size())) > 0) {
  }
  if (n < 0) return std::unexpected(*s_->failure);
  return {};
}

// ---------------------------------------------------------------------------
// The archive.

Result<Archive> Archive::open(int fd) {
  // libzip takes over the descriptor it is given, so it gets a duplicate and the caller keeps its
  // own. The two share one file offset, which libzip moves.
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (copy.get() < 0) return std::unexpected(files::errnoError("dup", errno));
  int code = 0;
  zip_t* za = zip_fdopen(copy.get(), 0, &code);
  if (!za) return readingFailed(libzipMessage(code));
  // Given up only after success; on failure `copy` still closes the duplicate.
  copy.release();  // the archive's now
  // Frees the archive on each error return below. Discarding closes it without writing anything
  // back.
  std::unique_ptr<zip_t, decltype(&zip_discard)> owned(za, &zip_discard);

  const auto index = findDocument(za);
  if (!index) return std::unexpected(index.error());
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, *index, 0, &st) != 0)
    return readingFailed(zip_strerror(za));
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return fail("the entry is encrypted");
  // Stored and deflated are the two methods EntryStream has a decoder for.
  if (!(st.valid & ZIP_STAT_COMP_METHOD) || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE))
    return fail("unsupported compression method " + std::to_string(st.comp_method));
  // The compressed size bounds what the decoders read; the CRC and full size are what they check
  // against at the end.
  constexpr auto kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
  if ((st.valid & kNeeded) != kNeeded) return readingFailed("the entry's sizes or CRC are missing");
  const Entry entry{.index = *index,
                    .size = st.size,
                    .compressedSize = st.comp_size,
                    .crc = st.crc,
                    .deflated = st.comp_method == ZIP_CM_DEFLATE};
  return Archive(owned.release(), entry);
}

Archive::Archive(Archive&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)), entry_(other.entry_) {}

Archive& Archive::operator=(Archive&& other) noexcept {
  if (this != &other) {
    if (archive_) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
    entry_ = other.entry_;
  }
  return *this;
}

Archive::~Archive() {
  if (archive_) zip_discard(archive_);
}

std::uint64_t Archive::entrySize() const { return entry_.size; }
std::uint64_t Archive::compressedSize() const { return entry_.compressedSize; }

Result<std::unique_ptr<EntryStream>> Archive::read(ReadProgress progress, const StreamOptions& options) {
  auto s = std::make_unique<EntryStream::State>();
  // The bytes as stored: the inflater here is faster than libzip's.
  s->file = zip_fopen_index(archive_, entry_.index, ZIP_FL_COMPRESSED);
  if (!s->file) return readingFailed(zip_strerror(archive_));
  s->size = entry_.size;
  s->compressedSize = entry_.compressedSize;
  s->crc = entry_.crc;
  s->deflated = entry_.deflated;
  s->options = options;
  s->progress = std::move(progress);
  // The inflater starts inside this constructor, so every field it reads must be set above.
  return std::make_unique<EntryStream>(std::move(s));
}

}  // namespace fodrik::applehealth::zip
