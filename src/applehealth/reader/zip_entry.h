#pragma once
// The export inside a zip archive, as the phone's "Export All Health Data"
// writes it: found in the archive's directory by its place and its first
// bytes, and read straight from the archive, inflated on a thread of its own
// a few blocks ahead of the reader, with the entry's CRC checked at its end.
// Nothing is unpacked to disk and no more than a few blocks are held.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "applehealth/reader/progress.h"
#include "applehealth/reader/scanner.h"
#include "common/error.h"

typedef struct zip zip_t;

namespace fodrik::applehealth::zip {

// Where the phone puts the document; a phone set to another language names
// it in that language, in the same folder.
inline constexpr std::string_view kFolder = "apple_health_export/";
inline constexpr std::string_view kEntryName = "apple_health_export/export.xml";

// Whether the file fd names starts as a zip archive does: with a local file
// header, or with the end record of an empty archive. Read with pread; a
// failure is "read <path>: <system message>".
Result<bool> isArchive(int fd, std::string_view path);

struct StreamOptions {
  // Bytes per block of the ring between the inflater and the reader, and
  // how many blocks it has; small values put seams everywhere (for tests).
  std::size_t blockBytes = std::size_t{1} << 20;
  std::size_t blocks = 4;
  // Compressed bytes per read of the archive.
  std::size_t inputBytes = std::size_t{256} << 10;
  // Once requested, reads fail ("stopped").
  std::stop_token stop{};
};

// One read of the entry from its first byte. A read of at least a block that
// finds none ready lends its buffer to the inflater, which fills it in place
// of a block. read() gives -1 once the entry
// turns out unreadable (a corrupt stream, a CRC mismatch, a read error), and
// failure() says why; it gives 0 only after the CRC has been checked.
class EntryStream final : public BlockSource {
 public:
  struct State;
  explicit EntryStream(std::unique_ptr<State> state);
  ~EntryStream() override;  // stops the inflater and waits for it
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  long read(char* dst, std::size_t n) override;
  const std::optional<Error>& failure() const;
  // Reads what is left, so a document that went wrong is told apart from an
  // entry that did.
  Result<void> readToEnd();

 private:
  std::unique_ptr<State> s_;
};

// An open archive and the entry holding the document. Messages are causes
// for the caller to put after its step: "no Apple Health export document in
// the archive (...)", "more than one Apple Health export document in the
// archive: ...", "the entry is encrypted", "unsupported compression method
// 12", "reading the archive: ...".
class Archive {
 public:
  // fd stays the caller's: the archive reads a duplicate of it. The document
  // is, of the entries whose first bytes show an XML document with the root
  // element HealthData: apple_health_export/export.xml; else the one other
  // .xml directly in apple_health_export/; else the one .xml at the top. An
  // entry that cannot be inflated to tell (encrypted, damaged) still counts,
  // so that reading it says what is wrong. export_cda.xml never counts.
  static Result<Archive> open(int fd);
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // The entry's size, inflated.
  std::uint64_t entrySize() const;
  // Compressed.
  std::uint64_t compressedSize() const;

  // A new read of the entry; the archive must outlive it. `progress` hears
  // the compressed bytes read so far against compressedSize(), on the
  // reading thread, as each block is taken and the count grows.
  Result<std::unique_ptr<EntryStream>> read(ReadProgress progress = {}, const StreamOptions& options = {});

 private:
  struct Entry {
    std::uint64_t index = 0, size = 0, compressedSize = 0;
    std::uint32_t crc = 0;
    bool deflated = false;
  };
  Archive(zip_t* archive, Entry entry) : archive_(archive), entry_(entry) {}
  zip_t* archive_ = nullptr;
  Entry entry_;
};

}  // namespace fodrik::applehealth::zip
