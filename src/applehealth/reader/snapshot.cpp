/*
 * Keeps a parsed export on disk as its raw arrays behind a header, so that a later run can map the
 * file instead of parsing the XML again. Writing takes the snapshot's lock, fills the header,
 * hashes header and sections in file order, and commits the finished file. Opening checks the
 * header, the text table and the index positions, then points the document's views into the
 * mapping; the checksum and the fields inside records and workouts are left to the slower verify.
 * A separate sweep removes snapshots whose export is gone or changed, under the same lock the
 * writers use.
 */
#include "applehealth/reader/snapshot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>
#include <thread>
#include <vector>

#include "applehealth/reader/parser.h"
#include "common/fd.h"
#include "common/files.h"

namespace fodrik::applehealth {

namespace {

using Record = HealthData::Record;

// Eight characters with no terminating null, so it is copied and compared by size and never as a C
// string.
constexpr char kMagic[8] = {'F', 'D', 'K', 'H', 'S', 'N', 'A', 'P'};
constexpr std::size_t kSummedFrom = kSnapshotSummedFrom;

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325, kFnvPrime = 0x100000001b3;

// The cast to unsigned matters: a negative char would be sign-extended and flip the upper 56 bits
// of the hash as well.
constexpr std::uint64_t fnv(std::uint64_t h, std::string_view s) {
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
  return h;
}
// Takes the value's bytes lowest first by shifting, so the result does not depend on the machine's
// byte order.
constexpr std::uint64_t fnv(std::uint64_t h, std::uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8) h = (h ^ (v & 0xff)) * kFnvPrime;
  return h;
}

// A 64-bit hash over 8-byte words in four lanes, fast enough to check a file
// of hundreds of MB in a few tens of ms. It guards against damage, not
// against someone forging a file.
class WordHash {
 public:
  // The digest depends on the bytes and not on how they are cut into calls, which lets the writer
  // hash section by section and verify hash in slices. Full 32-byte blocks are mixed at once and
  // the rest waits in buf_: after 40 bytes, 8 are held; 30 more complete that block with 24 and
  // leave 6 held.
  void update(const void* data, std::size_t n) {
    if (n == 0) return;  // an empty section may have no address at all
    auto p = static_cast<const unsigned char*>(data);
    total_ += n;
    if (held_ != 0) {
      const std::size_t take = std::min(n, sizeof buf_ - held_);
      std::memcpy(buf_ + held_, p, take);
      held_ += take, p += take, n -= take;
      // The block is still not full; going on would copy to the front of buf_ and overwrite what
      // is held.
      if (held_ < sizeof buf_) return;
      block(buf_);
      held_ = 0;
    }
    for (; n >= sizeof buf_; p += sizeof buf_, n -= sizeof buf_) block(p);
    std::memcpy(buf_, p, n);
    held_ = n;
  }

  // Leaves the state as it is, so more data may follow. The held tail goes in as whole words and
  // then single bytes, 13 bytes being one word and five bytes, and the total length is mixed in as
  // well.
  std::uint64_t digest() const {
    std::uint64_t h = std::rotl(v_[0], 1) + std::rotl(v_[1], 7) + std::rotl(v_[2], 12) + std::rotl(v_[3], 18);
    for (const auto v : v_) h = (h ^ round(0, v)) * kP1 + kP4;
    h += total_;
    std::size_t i = 0;
    for (; i + 8 <= held_; i += 8) h = std::rotl(h ^ round(0, word(buf_ + i)), 27) * kP1 + kP4;
    for (; i < held_; ++i) h = std::rotl(h ^ (buf_[i] * kP5), 11) * kP1;
    h ^= h >> 33, h *= kP2, h ^= h >> 29, h *= kP3, h ^= h >> 32;
    return h;
  }

 private:
  static constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87, kP2 = 0xC2B2AE3D27D4EB4F, kP3 = 0x165667B19E3779F9,
                                 kP4 = 0x85EBCA77C2B2AE63, kP5 = 0x27D4EB2F165667C5;
  // Copied rather than loaded through a cast pointer, as p may have any alignment.
  static std::uint64_t word(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  static std::uint64_t round(std::uint64_t acc, std::uint64_t in) { return std::rotl(acc + in * kP2, 31) * kP1; }
  void block(const unsigned char* p) {
    for (int i = 0; i < 4; ++i) v_[i] = round(v_[i], word(p + 8 * i));
  }

  // One accumulator per lane. The start values rely on unsigned arithmetic wrapping modulo 2^64.
  std::uint64_t v_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
  unsigned char buf_[32];
  std::size_t held_ = 0;
  std::uint64_t total_ = 0;
};

std::string_view bytesOf(const void* p, std::size_t n) { return {static_cast<const char*>(p), n}; }

template <class T>
std::string_view bytesOf(std::span<const T> s) {
  return bytesOf(s.data(), s.size_bytes());
}

// These numbers fix the order of the four texts in the file: headerFor stores their lengths and
// sections their bytes in this order, and open reads them back by it.
std::string_view meField(const Me& me, int i) {
  switch (i) {
    case 0:
      return me.dateOfBirth;
    case 1:
      return me.biologicalSex;
    case 2:
      return me.bloodType;
    default:
      return me.fitzpatrickSkinType;
  }
}

// The mapped file, unmapped with the last document that views it.
struct Mapping {
  const unsigned char* at = nullptr;
  std::size_t bytes = 0;
  // Not copyable, since a second owner of the same address would unmap it twice.
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  Mapping(const unsigned char* a, std::size_t n) : at(a), bytes(n) {}
  ~Mapping() { ::munmap(const_cast<unsigned char*>(at), bytes); }
};

}  // namespace

std::uint64_t recordLayout() {
  // Worked out at compile time. Moving a listed field, resizing a listed type or changing a type
  // name changes the hash, and snapshots with the former value are then refused instead of being
  // read with wrong offsets.
  static constexpr std::uint64_t layout = [] {
    std::uint64_t h = kFnvBasis;
    for (const std::uint64_t v :
         {sizeof(Record), offsetof(Record, startAt), offsetof(Record, endAt), offsetof(Record, value),
          offsetof(Record, valueText), offsetof(Record, source), offsetof(Record, unit),
          offsetof(Record, startOffset), offsetof(Record, endOffset), offsetof(Record, kind),
          offsetof(Record, startForm), offsetof(Record, endForm), offsetof(Record, hasValue),
          sizeof(Seconds::rep), sizeof(double), sizeof(SnapshotHeader), std::uint64_t{kKinds},
          std::uint64_t{kMaxKinds}, sizeof(HealthData::Workout), offsetof(HealthData::Workout, firstStatistic),
          offsetof(HealthData::Workout, startForm), sizeof(HealthData::WorkoutStatistic),
          std::uint64_t{std::endian::native == std::endian::little}})
      h = fnv(h, v);
    // The zero after each name marks where it ends; without it "ab", "c" would hash like "a",
    // "bc".
    for (const auto name : kTypeNames) h = fnv(fnv(h, name), std::uint64_t{0});
    return h;
  }();
  return layout;
}

std::uint64_t snapshotChecksum(std::string_view afterChecksum) {
  WordHash hash;
  hash.update(afterChecksum.data(), afterChecksum.size());
  return hash.digest();
}

std::optional<ExportId> exportIdOf(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  // Seconds and nanoseconds joined in one number: 2 s and 5 ns become 2000000005.
  const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return ExportId{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

namespace {

// The identity of the export a snapshot was made from, as its header records it.
ExportId exportIdIn(const SnapshotHeader& h) {
  return ExportId{static_cast<dev_t>(h.dev), static_cast<ino_t>(h.ino), static_cast<off_t>(h.exportBytes), h.mtimeNs,
                  h.ctimeNs};
}

// The export path a snapshot is named after and records.
std::string exportKey(const std::string& exportPath) {
  std::error_code ec;
  // Normalised by its text alone, without following symbolic links: "./x/../export.xml" and
  // "export.xml" give the same key from one directory, while a link and its target give two. If
  // the current directory cannot be had, the path is used as given.
  auto absolute = std::filesystem::absolute(exportPath, ec);
  return ec ? exportPath : absolute.lexically_normal().string();
}

}  // namespace

std::string snapshotPath(const std::string& dir, const std::string& exportPath) {
  const std::string key = exportKey(exportPath);
  char name[32];
  // Sixteen hex digits, padded with zeros, so every name has the same length. Two paths with the
  // same hash would share a file; the export identity in the header then tells them apart.
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv(kFnvBasis, key)));
  return dir + "/" + name + ".snapshot";
}

// Reads and writes a HealthData's views; a friend of HealthData.
class SnapshotFormat {
 public:
  static SnapshotHeader headerFor(const HealthData& d, const ExportId& id, std::string_view exportKey) {
    SnapshotHeader h;
    // Clears padding as well as fields: the header is hashed and written as raw bytes, and
    // positions is summed up from zero below.
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kSnapshotVersion;
    h.headerBytes = sizeof(SnapshotHeader);
    h.layout = recordLayout();
    h.reader = kReaderVersion;
    h.dev = id.dev, h.ino = id.ino, h.exportBytes = id.size, h.mtimeNs = id.mtimeNs, h.ctimeNs = id.ctimeNs;
    h.recordsRead = d.recordsRead_;
    h.records = d.records_.size();
    h.workouts = d.workouts_.size();
    h.statistics = d.statistics_.size();
    h.origins = d.origins_.size();
    h.texts = d.textCount();
    h.blobBytes = d.textBlob_.size();
    h.keep = d.keep_.Bits();
    h.otherTypes = static_cast<std::uint32_t>(d.otherTypes_);
    for (std::size_t i = 0; i < d.otherTypes_; ++i) h.typeTexts[i] = d.typeTexts_[i];
    // Goes over every possible kind, used or not, so that unused slots are stored with a count of
    // zero, as headerProblem demands.
    for (std::size_t k = 0; k < kMaxKinds; ++k) {
      h.ofCount[k] = static_cast<std::uint32_t>(d.byKind_[k].size());
      h.byStartCount[k] = static_cast<std::uint32_t>(d.byStart_[k].size());
      h.ordered[k] = d.ordered_[k] ? 1 : 0;
      h.positions += h.ofCount[k] + h.byStartCount[k];
    }
    for (int i = 0; i < 4; ++i) h.meBytes[i] = static_cast<std::uint32_t>(meField(d.me_, i).size());
    h.pathBytes = static_cast<std::uint32_t>(exportKey.size());
    place(h);
    return h;
  }

  // Sets the section offsets and the file size from the counts.
  static void place(SnapshotHeader& h) {
    // Each section starts where the one before ends, with no padding. The 8-byte text ends
    // therefore have to come before the 4-byte positions, an odd number of which would leave what
    // follows off an 8-byte boundary.
    h.recordsAt = sizeof(SnapshotHeader);
    h.workoutsAt = h.recordsAt + h.records * sizeof(Record);
    h.statisticsAt = h.workoutsAt + h.workouts * sizeof(HealthData::Workout);
    h.textEndsAt = h.statisticsAt + h.statistics * sizeof(HealthData::WorkoutStatistic);
    // One entry more than there are texts, because text i lies between entries i and i + 1: three
    // texts take four entries, 32 bytes.
    h.positionsAt = h.textEndsAt + (h.texts + 1) * sizeof(std::uint64_t);
    h.originsAt = h.positionsAt + h.positions * sizeof(std::uint32_t);
    h.blobAt = h.originsAt + h.origins * sizeof(HealthData::Origin);
    h.meAt = h.blobAt + h.blobBytes;
    h.pathAt = h.meAt;
    for (const auto n : h.meBytes) h.pathAt += n;
    h.fileBytes = h.pathAt + h.pathBytes;
  }

  // The sections after the header, in file order.
  static std::vector<std::string_view> sections(const HealthData& d, std::string_view exportKey) {
    // Has to follow the order of place, since open finds the sections by its offsets. The views
    // point into d and exportKey, which must both outlive the result.
    std::vector<std::string_view> out{bytesOf(d.records_), bytesOf(d.workouts_), bytesOf(d.statistics_),
                                      bytesOf(d.textEnds_)};
    // All lists by kind come first and then all lists by start, not pair by pair; open walks them
    // in the same way.
    for (const auto& s : d.byKind_) out.push_back(bytesOf(s));
    for (const auto& s : d.byStart_) out.push_back(bytesOf(s));
    out.push_back(bytesOf(d.origins_));
    out.push_back(d.textBlob_);
    for (int i = 0; i < 4; ++i) out.push_back(meField(d.me_, i));
    out.push_back(exportKey);
    return out;
  }

  static std::expected<HealthData, SnapshotRejection> open(const std::string& path, const ExportId& id, Keep keep);
  static Result<void> verify(const HealthData& d, std::stop_token stop);
};

namespace {

// Why a header cannot describe this export's snapshot from this build, if it cannot.
std::string headerProblem(const SnapshotHeader& h, const ExportId& id, Keep keep, std::uint64_t fileBytes) {
  // Magic, version and layout are checked before the rest, because the later fields mean something
  // only if the header has the form this build knows. An empty result means that no problem was
  // found.
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return "not a snapshot file";
  if (h.version != kSnapshotVersion)
    return "format version " + std::to_string(h.version) + ", this build reads " + std::to_string(kSnapshotVersion);
  if (h.headerBytes != sizeof(SnapshotHeader) || h.layout != recordLayout())
    return "written by a build with another record layout";
  if (h.reader != kReaderVersion) return "written by a build that reads exports differently";
  if (exportIdIn(h) != id)
    return "the export has changed since it was written";
  if (h.keep != keep.Bits()) return "made for other tools, which keep other records";
  if (h.fileBytes != fileBytes)
    return "file is " + std::to_string(fileBytes) + " bytes, its header says " + std::to_string(h.fileBytes);
  // Counts that fit the file and the 32-bit positions, before any sum of them is trusted.
  const std::uint64_t limit = fileBytes;
  // Each count is compared with the file size divided by the element size, since a huge count
  // times that size could wrap round and look small. The limit on otherTypes also keeps the loop
  // below inside typeTexts.
  if (h.records > UINT32_MAX || h.texts == 0 || h.texts > UINT32_MAX || h.records > limit / sizeof(Record) ||
      h.workouts > limit / sizeof(HealthData::Workout) || h.statistics > limit / sizeof(HealthData::WorkoutStatistic) ||
      h.origins > limit / sizeof(HealthData::Origin) ||
      h.otherTypes > kMaxKinds - kKinds ||
      h.texts > limit / 8 || h.positions > limit / 4 || h.blobBytes > limit || h.pathBytes > limit)
    return "section sizes do not fit the file";
  for (std::size_t i = 0; i < h.otherTypes; ++i)
    if (h.typeTexts[i] >= h.texts) return "type names out of range";
  // Every record has to be in exactly as many by-kind slots as there are records in total, and an
  // ordered kind carries no by-start list. With an ordered kind of 3 records and another of 2 that
  // are both listed by start, records is 5 and positions 7.
  std::uint64_t ofSum = 0, startSum = 0;
  for (std::size_t k = 0; k < kMaxKinds; ++k) {
    if (k >= kKinds + h.otherTypes && h.ofCount[k] != 0) return "index counts are inconsistent";
    if (h.ordered[k] > 1 || h.byStartCount[k] > h.ofCount[k] || (h.ordered[k] && h.byStartCount[k] != 0))
      return "index counts are inconsistent";
    ofSum += h.ofCount[k], startSum += h.byStartCount[k];
  }
  if (ofSum != h.records || ofSum + startSum != h.positions) return "index counts are inconsistent";
  // The offsets are worked out again from the counts and must agree, so sections can neither
  // overlap nor leave the file. This also bounds meBytes, which has no check of its own above: its
  // sum is part of the file size.
  SnapshotHeader placed = h;
  SnapshotFormat::place(placed);
  if (placed.recordsAt != h.recordsAt || placed.workoutsAt != h.workoutsAt || placed.statisticsAt != h.statisticsAt ||
      placed.textEndsAt != h.textEndsAt || placed.positionsAt != h.positionsAt || placed.originsAt != h.originsAt ||
      placed.blobAt != h.blobAt || placed.meAt != h.meAt || placed.pathAt != h.pathAt ||
      placed.fileBytes != h.fileBytes)
    return "section offsets do not match their sizes";
  return "";
}

}  // namespace

std::expected<HealthData, SnapshotRejection> SnapshotFormat::open(const std::string& path, const ExportId& id,
                                                                   Keep keep) {
  const auto reject = [](std::string why) { return std::unexpected(SnapshotRejection{std::move(why)}); };
  // O_NOFOLLOW refuses a symbolic link in the last place of the path, and O_NONBLOCK keeps a named
  // pipe from blocking the open before the check for a regular file turns it down.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    // A missing file is the ordinary case and not a fault, so it gets the flag and no reason.
    if (errno == ENOENT) return std::unexpected(SnapshotRejection{"", true});
    return reject(files::errnoError("open", errno).message);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return reject(files::errnoError("stat", errno).message);
  if (!S_ISREG(st.st_mode)) return reject("not a regular file");
  const auto bytes = static_cast<std::uint64_t>(st.st_size);
  // Needed before mapping: reading mapped pages beyond the end of a file raises a signal instead
  // of returning an error.
  if (bytes < sizeof(SnapshotHeader)) return reject("truncated: " + std::to_string(bytes) + " bytes");
  void* at = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (at == MAP_FAILED) return reject(files::errnoError("mmap", errno).message);
  // Owned from here on, so each rejection below unmaps the file. The mapping stays valid after fd
  // is closed.
  auto map = std::make_shared<const Mapping>(static_cast<const unsigned char*>(at), static_cast<std::size_t>(bytes));
  // A copy, so that the values headerProblem accepted are the ones used from here on.
  SnapshotHeader h;
  std::memcpy(&h, map->at, sizeof h);
  if (auto problem = headerProblem(h, id, keep, bytes); !problem.empty()) return reject(problem);

  const unsigned char* base = map->at;
  HealthData d;
  // Sections are 8-byte aligned where they hold 8-byte words (the mapping is page-aligned).
  d.records_ = {reinterpret_cast<const Record*>(base + h.recordsAt), static_cast<std::size_t>(h.records)};
  d.workouts_ = {reinterpret_cast<const HealthData::Workout*>(base + h.workoutsAt),
                 static_cast<std::size_t>(h.workouts)};
  d.statistics_ = {reinterpret_cast<const HealthData::WorkoutStatistic*>(base + h.statisticsAt),
                   static_cast<std::size_t>(h.statistics)};
  d.origins_ = {reinterpret_cast<const HealthData::Origin*>(base + h.originsAt), static_cast<std::size_t>(h.origins)};
  d.keep_ = keep;
  d.otherTypes_ = h.otherTypes;
  for (std::size_t i = 0; i < h.otherTypes; ++i) d.typeTexts_[i] = h.typeTexts[i];
  d.textEnds_ = {reinterpret_cast<const std::uint64_t*>(base + h.textEndsAt), static_cast<std::size_t>(h.texts + 1)};
  d.textBlob_ = bytesOf(base + h.blobAt, static_cast<std::size_t>(h.blobBytes));
  // Text ends only grow and stay within the blob, so every text() is inside it.
  if (d.textEnds_.front() != 0 || d.textEnds_.back() != h.blobBytes ||
      !std::is_sorted(d.textEnds_.begin(), d.textEnds_.end()))
    return reject("text table out of range");
  auto positions = reinterpret_cast<const std::uint32_t*>(base + h.positionsAt);
  const std::span<const std::uint32_t> all(positions, static_cast<std::size_t>(h.positions));
  // The one pass over the indexes, so that no tool can step outside the records.
  std::uint32_t highest = 0;
  // Finding the maximum first leaves a single comparison to make, however long the index is.
  for (const auto p : all) highest = std::max(highest, p);
  // An empty index leaves highest at 0, which would fail against 0 records, so emptiness is tested
  // first.
  if (!all.empty() && highest >= h.records) return reject("index position out of range");
  for (std::size_t k = 0; k < kMaxKinds; ++k) {
    d.byKind_[k] = {positions, h.ofCount[k]};
    positions += h.ofCount[k];
  }
  // A second loop, because positions has to have passed every by-kind list before the first
  // by-start list begins.
  for (std::size_t k = 0; k < kMaxKinds; ++k) {
    d.byStart_[k] = {positions, h.byStartCount[k]};
    positions += h.byStartCount[k];
    d.ordered_[k] = h.ordered[k] != 0;
  }
  const char* me = reinterpret_cast<const char*>(base + h.meAt);
  // Same order as meField, by which the lengths were stored.
  std::string* fields[] = {&d.me_.dateOfBirth, &d.me_.biologicalSex, &d.me_.bloodType, &d.me_.fitzpatrickSkinType};
  for (int i = 0; i < 4; ++i) {
    fields[i]->assign(me, h.meBytes[i]);
    me += h.meBytes[i];
  }
  d.recordsRead_ = h.recordsRead;
  // Counts the whole mapping as held, whether or not its pages are in memory.
  d.heldBytes_ = sizeof(HealthData) + sizeof(Mapping) + map->bytes;
  d.mapped_ = true;
  // Hands the mapping to the document, which keeps the views valid for as long as it lives. It
  // comes after the last use of map, which is empty once moved from.
  d.storage_ = std::move(map);
  return d;
}

Result<void> SnapshotFormat::verify(const HealthData& d, std::stop_token stop) {
  // Data that was parsed has no file to check. The cast below also depends on this test, as
  // storage_ is known to be a Mapping only when mapped_ is set.
  if (!d.mapped_) return {};
  const auto& map = *static_cast<const Mapping*>(d.storage_.get());
  SnapshotHeader h;
  std::memcpy(&h, map.at, sizeof h);
  // In slices, so a stop request is heard soon.
  constexpr std::size_t kSlice = std::size_t{16} << 20;
  WordHash hash;
  // Slices of 16 MiB, the last one shorter: 40 MiB are hashed as 16, 16 and 8.
  for (std::size_t at = kSummedFrom; at < map.bytes; at += kSlice) {
    // A stopped check returns success like a finished one, so a caller has to ask the token which
    // of the two it was.
    if (stop.stop_requested()) return {};
    hash.update(map.at + at, std::min(kSlice, map.bytes - at));
  }
  if (hash.digest() != h.checksum) return fail("checksum mismatch");

  const auto texts = d.textCount();
  for (std::size_t i = 0; i < d.records_.size(); ++i) {
    // True at every 1048576th record, from the first on, which keeps the cost of asking away from
    // the rest.
    if ((i & 0xfffff) == 0 && stop.stop_requested()) return {};
    // Byte by byte: a flag or form byte out of range must not be loaded as one.
    const auto* r = reinterpret_cast<const unsigned char*>(&d.records_[i]);
    const auto byte = [&](std::size_t at) { return r[at]; };
    const auto id = [&](std::size_t at) {
      std::uint32_t v;
      std::memcpy(&v, r + at, sizeof v);
      return v;
    };
    // valueText is checked as a text id only in records without a value, so it must not be used as
    // one when hasValue is set.
    const bool hasValue = byte(offsetof(Record, hasValue)) == 1;
    if (byte(offsetof(Record, kind)) >= d.KindCount() || byte(offsetof(Record, hasValue)) > 1 ||
        byte(offsetof(Record, startForm)) > static_cast<unsigned>(DateForm::Invalid) ||
        byte(offsetof(Record, endForm)) > static_cast<unsigned>(DateForm::Invalid) ||
        id(offsetof(Record, source)) >= texts || id(offsetof(Record, unit)) >= texts ||
        (!hasValue && id(offsetof(Record, valueText)) >= texts))
      return fail("record " + std::to_string(i) + " out of range");
  }
  for (std::size_t i = 0; i < d.workouts_.size(); ++i) {
    const auto* w = reinterpret_cast<const unsigned char*>(&d.workouts_[i]);
    using W = HealthData::Workout;
    const auto id = [&](std::size_t at) {
      std::uint32_t v;
      std::memcpy(&v, w + at, sizeof v);
      return v;
    };
    // Widened to 64 bits before they are added: in 32 bits a first of 4294967295 with a count of 2
    // would wrap to 1 and pass.
    const std::uint64_t first = id(offsetof(W, firstStatistic)), count = id(offsetof(W, statistics));
    if (w[offsetof(W, startForm)] > static_cast<unsigned>(DateForm::Invalid) ||
        w[offsetof(W, endForm)] > static_cast<unsigned>(DateForm::Invalid) || id(offsetof(W, activity)) >= texts ||
        id(offsetof(W, source)) >= texts || id(offsetof(W, durationUnit)) >= texts ||
        id(offsetof(W, distanceUnit)) >= texts || id(offsetof(W, energyUnit)) >= texts ||
        first + count > d.statistics_.size())
      return fail("workout " + std::to_string(i) + " out of range");
  }
  for (std::size_t i = 0; i < d.statistics_.size(); ++i)
    if (d.statistics_[i].type >= texts || d.statistics_[i].unit >= texts)
      return fail("workout statistic " + std::to_string(i) + " out of range");
  // Origins hold ids of their own for kind, source and unit, so the checks on the records do not
  // cover them.
  for (const auto& o : d.origins_)
    if (o.kind >= d.KindCount() || o.source >= texts || o.unit >= texts) return fail("record origin out of range");
  return {};
}

std::expected<HealthData, SnapshotRejection> openSnapshot(const std::string& path, const ExportId& id,
                                                          Keep keep) {
  return SnapshotFormat::open(path, id, keep);
}

Result<void> verifySnapshot(const HealthData& mapped, std::stop_token stop) {
  return SnapshotFormat::verify(mapped, std::move(stop));
}

// Never waits for another holder. The result is the lock, an empty optional when someone else has
// it, or an error when the lock file cannot be opened, locked or examined.
Result<std::optional<SnapshotLock>> SnapshotLock::take(const std::string& snapshot) {
  const std::string path = snapshot + ".lock";
  for (;;) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return std::unexpected(files::errnoError("open " + path, errno));
    // flock belongs to the open file and not to the process, so a second take within the same
    // process is turned away too.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::nullopt;
      if (errno == EINTR) continue;
      return std::unexpected(files::errnoError("lock " + path, errno));
    }
    // A holder removes the file as it lets go, so the lock counts only on
    // the file that is still there; otherwise try the one there is now.
    struct stat held{}, named{};
    if (::fstat(fd.get(), &held) != 0) return std::unexpected(files::errnoError("stat " + path, errno));
    // Suppose one process opens the file, and the holder then removes it and lets go. The first
    // now locks a file without a name, while a third could create and lock a new one, and both
    // would believe they hold the lock. Comparing device and inode catches this; the loop then
    // closes the old file and starts over.
    if (::stat(path.c_str(), &named) == 0) {
      if (named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        return std::optional<SnapshotLock>(SnapshotLock(path, std::move(fd)));
    } else if (errno != ENOENT) {
      return std::unexpected(files::errnoError("stat " + path, errno));
    }
  }
}

SnapshotLock::~SnapshotLock() {
  // Removed while still held: whoever opened it meanwhile sees it gone and
  // opens a new one.
  if (fd_.get() >= 0) ::unlink(path_.c_str());
}

namespace {

// Removes the temporary files beside `snapshot`; for the holder of its
// lock, to whom every other writer's file is a dead one's.
void removeLeftovers(const std::string& snapshot) {
  const std::filesystem::path target(snapshot);
  const std::string prefix = target.filename().string() + ".tmp-";
  // Two error codes, since the loop ends when ec is set: a file that cannot be removed must not
  // keep the ones after it from being tried.
  std::error_code ec, removing;
  for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(prefix)) std::filesystem::remove(it->path(), removing);
}

// A snapshot found to be of no further use: the file judged, and why.
struct Stale {
  // Device and inode identify the file that was judged, as a writer may put another under the same
  // name before it is removed.
  dev_t dev;
  ino_t ino;
  std::string why;
};

// An empty result means the file is to be left alone, either because it still matches its export
// or because that cannot be told now. Record layout and reader version are not compared, so a
// snapshot that open would refuse for those is not stale by this measure.
std::optional<Stale> staleness(const std::string& dir, const std::string& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st{};
  // Gone already, or not a file a writer makes.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto stale = [&](std::string why) { return Stale{st.st_dev, st.st_ino, std::move(why)}; };
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Zeroed first, so that a short read leaves no undefined bytes behind.
  SnapshotHeader h{};
  // The path's place is checked by subtraction, after pathAt is known to be within the file, so
  // nothing can wrap: in 5000 bytes with pathAt 4990, a pathBytes of 20 exceeds the 10 left.
  if (::pread(fd.get(), &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) ||
      std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kSnapshotVersion ||
      h.headerBytes != sizeof h || h.pathBytes == 0 || h.pathAt > size || h.pathBytes > size - h.pathAt)
    return stale("this build cannot tell which export it was made from");
  std::string exportPath(h.pathBytes, '\0');
  if (::pread(fd.get(), exportPath.data(), exportPath.size(), static_cast<off_t>(h.pathAt)) !=
      static_cast<ssize_t>(exportPath.size()))
    return stale("this build cannot tell which export it was made from");
  // Only the file named after its export is ever opened.
  if (snapshotPath(dir, exportPath) != file) return stale("it is not the snapshot of its export " + exportPath);
  struct stat now{};
  if (::stat(exportPath.c_str(), &now) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return stale("its export " + exportPath + " is gone");
    return std::nullopt;  // unreadable for now, perhaps not for good
  }
  // An export path that now names something other than a regular file has no id, and an empty
  // optional is unequal to any id, so that counts as changed too.
  if (exportIdOf(now) != exportIdIn(h)) return stale("its export " + exportPath + " is another file now");
  return std::nullopt;
}

}  // namespace

std::vector<RemovedSnapshot> removeStaleSnapshots(const std::string& dir) {
  constexpr std::string_view kExtension = ".snapshot";
  // Every snapshot name, and whether something beside it (a temporary or
  // lock file) may be a dead writer's.
  std::map<std::string, bool> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Splits the name behind the extension: "ab.snapshot.lock" gives the snapshot "ab.snapshot"
    // and the rest ".lock". Names without the extension, or with nothing before it, are passed
    // over.
    const auto at = name.find(kExtension);
    if (at == std::string::npos || at == 0) continue;
    const std::string snapshot = name.substr(0, at + kExtension.size());
    const std::string_view rest = std::string_view(name).substr(snapshot.size());
    // Directory order is arbitrary, so try_emplace must not reset a mark that a leftover has
    // already set, while the assignment below overrides a plain entry.
    if (rest.empty()) names.try_emplace(snapshot, false);
    else if (rest == ".lock" || rest.starts_with(".tmp-")) names[snapshot] = true;
  }

  std::vector<RemovedSnapshot> removed;
  for (const auto& [name, leftovers] : names) {
    const std::string file = dir + "/" + name;
    // Judged before the lock is taken, as looking at the export may be slow
    // and a writer must not find the lock held for long.
    const auto stale = staleness(dir, file);
    // A current snapshot with nothing beside it is left without touching its lock.
    if (!stale && !leftovers) continue;
    // A dead writer's lock file goes this way too: its flock ended with the process, so it can be
    // taken here, and the destructor removes the file at the end of this round.
    auto lock = SnapshotLock::take(file);
    if (!lock || !*lock) continue;  // a live writer's
    removeLeftovers(file);
    // A writer may have put a new snapshot there since it was judged.
    struct stat st{};
    // Listed as removed only if unlink succeeded, so a failure is passed over without being
    // reported.
    if (stale && ::stat(file.c_str(), &st) == 0 && st.st_dev == stale->dev && st.st_ino == stale->ino &&
        ::unlink(file.c_str()) == 0)
      removed.push_back({file, stale->why});
  }
  return removed;
}

// Gives written or skipped, the latter when the lock stayed taken or a stop came while waiting for
// it. A stop during the writing itself is an error instead.
Result<SnapshotWrite> writeSnapshot(const HealthData& data, const ExportId& id, const std::string& dir,
                                    const std::string& exportPath, std::stop_token stop) {
  if (auto made = files::makeDirs(dir, 0700); !made) return fail("creating snapshot directory", made.error());
  const std::string path = snapshotPath(dir, exportPath);

  // A remover holds the lock for a moment, a writer for its whole write:
  // the one is waited out, the other left to finish what it writes.
  constexpr int kTries = 20;
  constexpr auto kPause = std::chrono::milliseconds(5);
  // Declared outside the loop so that it is held until the function returns, after the commit.
  std::optional<SnapshotLock> lock;
  for (int tries = 1;; ++tries) {
    auto taken = SnapshotLock::take(path);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) {
      lock.emplace(std::move(**taken));
      break;
    }
    // Twenty attempts have nineteen pauses of 5 ms between them, so a held lock is given up after
    // roughly 95 ms.
    if (tries == kTries || stop.stop_requested()) return SnapshotWrite::skipped;
    std::this_thread::sleep_for(kPause);
  }
  removeLeftovers(path);

  // Kept in a variable because sections holds a view of it until the last write.
  const std::string key = exportKey(exportPath);
  SnapshotHeader h = SnapshotFormat::headerFor(data, id, key);
  const auto sections = SnapshotFormat::sections(data, key);
  WordHash hash;
  // The checksum is set after the hashing, so it has to lie before kSummedFrom; otherwise verify,
  // which reads it filled in, would get another digest. The sections follow in file order, as
  // verify meets them.
  hash.update(reinterpret_cast<const unsigned char*>(&h) + kSummedFrom, sizeof h - kSummedFrom);
  for (const auto s : sections) hash.update(s.data(), s.size());
  h.checksum = hash.digest();

  files::PendingFile file(path, 0600);
  if (auto created = file.created(); !created) return std::unexpected(created.error());
  if (auto w = file.write(bytesOf(&h, sizeof h)); !w) return std::unexpected(w.error());
  constexpr std::size_t kSlice = std::size_t{8} << 20;
  for (auto s : sections) {
    // An empty section writes nothing. Others go out in pieces of 8 MiB, 20 MiB as 8, 8 and 4,
    // with a look at the stop token before each.
    while (!s.empty()) {
      if (stop.stop_requested()) return fail("stopped");
      const auto piece = s.substr(0, kSlice);
      if (auto w = file.write(piece); !w) return std::unexpected(w.error());
      s.remove_prefix(piece.size());
    }
  }
  if (auto synced = file.sync(); !synced) return std::unexpected(synced.error());
  // Reached only when every write and the sync have succeeded; any failure or stop before this
  // returns without a commit.
  if (auto committed = file.commit(); !committed) return std::unexpected(committed.error());
  return SnapshotWrite::written;
}

}  // namespace fodrik::applehealth
