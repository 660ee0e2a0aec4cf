#pragma once
// A parsed export kept on disk, so that a later process maps it and answers
// at once instead of parsing the export again. One file per export path,
// keyed by the export's identity, by what the load kept, by this build's
// record layout and by its reader's version: a snapshot is only ever used for the very file it was
// made from, by a build that reads exports and lays records out the same way.
// Each snapshot names its export, so that one whose export is gone or
// replaced can be found and removed.
//
// The file is the document's arrays as they sit in memory, at offsets from
// its start, behind a header; a mapped snapshot is used in place.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "applehealth/reader/health_data.h"
#include "common/error.h"
#include "common/fd.h"

namespace fodrik::applehealth {

// What tells a changed export from an unchanged one.
struct ExportId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;
  // A file rewritten in place with its size and modification time put back
  // still gets a new change time.
  std::int64_t ctimeNs = 0;
  bool operator==(const ExportId&) const = default;
};

// The identity of a regular file's stat; nothing for anything else.
std::optional<ExportId> exportIdOf(const struct stat& st);

inline constexpr std::uint32_t kSnapshotVersion = 4;

// A value that changes whenever the record layout, the kinds or their names do.
std::uint64_t recordLayout();

// The header at the start of a snapshot file. Sections follow it in this
// order, each right after the one before: records, workouts, workout
// statistics, text ends (count + 1 words), positions (every kind's of() list, then every kind's byStart()
// list), the origins, the text blob, the four Me strings and the export's absolute path.
struct SnapshotHeader {
  char magic[8];
  std::uint64_t checksum;  // of every byte after this field
  std::uint32_t version;
  std::uint32_t headerBytes;
  std::uint64_t layout;
  std::uint64_t reader;  // kReaderVersion of the build that wrote it
  std::uint64_t dev, ino;
  std::int64_t exportBytes, mtimeNs, ctimeNs;
  std::uint64_t fileBytes;
  std::uint64_t recordsRead;
  std::uint64_t records, workouts, statistics, texts, positions, origins, blobBytes;
  std::uint64_t recordsAt, workoutsAt, statisticsAt, textEndsAt, positionsAt, originsAt, blobAt, meAt, pathAt;
  std::uint32_t meBytes[4];
  std::uint32_t pathBytes;
  std::uint32_t keep;        // Keep::Bits() of the load
  std::uint32_t otherTypes;  // kinds past the named ones
  std::uint32_t typeTexts[kMaxKinds - kKinds];
  std::uint32_t ofCount[kMaxKinds];
  std::uint32_t byStartCount[kMaxKinds];
  std::uint8_t ordered[kMaxKinds];
};
static_assert(sizeof(SnapshotHeader) % 8 == 0);

// "<dir>/<hash of the absolute export path>.snapshot".
std::string snapshotPath(const std::string& dir, const std::string& exportPath);

// Held by whoever writes the snapshot at a path or removes it: a lock on
// "<snapshot>.lock", which goes with the holder, even a killed one. A
// temporary file beside a snapshot nobody holds is a dead writer's.
class SnapshotLock {
 public:
  // Nothing when another holder has it, in this process or another.
  static Result<std::optional<SnapshotLock>> take(const std::string& snapshot);
  SnapshotLock(SnapshotLock&&) = default;
  SnapshotLock& operator=(SnapshotLock&&) = delete;
  ~SnapshotLock();

 private:
  SnapshotLock(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;  // of the lock file, removed on release
  UniqueFd fd_;
};

// Why a snapshot was not used; `missing` when there is none at all.
struct SnapshotRejection {
  std::string why;
  bool missing = false;
};

// Maps the snapshot at `path` when it was made from the export `id`,
// keeping what `keep` asks for, by a build with this layout. The header, the sections' bounds and alignment,
// the text table and every index position are checked here; the checksum
// and the records' fields are left to verifySnapshot, as they take a pass
// over the whole file.
std::expected<HealthData, SnapshotRejection> openSnapshot(const std::string& path, const ExportId& id,
                                                          Keep keep = {});

// The whole file's checksum, and every record's kind, forms, flag and text
// ids in range. Stops early, with success, once `stop` is requested.
Result<void> verifySnapshot(const HealthData& mapped, std::stop_token stop = {});

// The checksum a header carries: of the file's bytes after that field.
std::uint64_t snapshotChecksum(std::string_view afterChecksum);
inline constexpr std::size_t kSnapshotSummedFrom = offsetof(SnapshotHeader, checksum) + sizeof(std::uint64_t);

enum class SnapshotWrite { written, skipped };

// Writes `data` as the snapshot of `exportPath`, whose identity is `id`, at
// snapshotPath(dir, exportPath): into a temporary file beside it, synced,
// then renamed over it. Temporary files a killed writer left there go
// first. While another writer has the snapshot it is left to that one
// (skipped). When `stop` is requested it gives up and removes its
// temporary file.
Result<SnapshotWrite> writeSnapshot(const HealthData& data, const ExportId& id, const std::string& dir,
                                    const std::string& exportPath, std::stop_token stop = {});

struct RemovedSnapshot {
  std::string path;
  std::string why;  // e.g. "its export /x/export.zip is gone"
};

// Removes from `dir` every snapshot whose export path no longer exists or
// names a file other than the one it was made from, any this build cannot
// read its export path from, and what dead writers left. Snapshots another
// writer holds are left alone. Returns the snapshots removed.
std::vector<RemovedSnapshot> removeStaleSnapshots(const std::string& dir);

}  // namespace fodrik::applehealth
