#pragma once
// The account directory, whole-file reads and whole-file replacement, shared
// by the modules that keep or read files.
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/fd.h"

namespace fodrik::files {

// "<what>: <strerror(err)>", e.g. "open /path: No such file or directory".
Error errnoError(std::string_view what, int err);

// $HOME/.fodrik-mcp, not created. Fails with "getting home directory: ..."
// when HOME is unset or empty.
Result<std::string> accountDir();

// accountDir(), created owner-only (with missing parents) when absent; an
// existing directory is left as it is. Fails with "creating config
// directory: ..." when it cannot be made.
Result<std::string> accountDirCreated();

// Creates `path` and its missing parents with `mode`; an existing directory
// is fine.
Result<void> makeDirs(const std::string& path, mode_t mode);

// A new file beside `target` that takes target's place only on commit(), so
// readers never see a half-written file and a failure leaves the old one.
// Dropped without commit(), it is removed.
class PendingFile {
 public:
  // Created with `mode` exactly (the umask does not apply).
  PendingFile(const std::string& target, mode_t mode);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // The failure to create the file, if any; nothing else works then.
  Result<void> created() const;
  const std::string& path() const { return path_; }

  Result<void> write(std::string_view data);
  // Forces the written bytes to disk.
  Result<void> sync();
  // Closes the file; it stays under its own name until commit().
  Result<void> finish();
  // finish() when still open, then renames the file over the target.
  Result<void> commit();

 private:
  std::string target_;
  std::string path_;
  int fd_ = -1;
  int createErrno_ = 0;
  bool committed_ = false;
};

// Writes `content` to `path` through a synced PendingFile.
Result<void> replaceFile(const std::string& path, std::string_view content, mode_t mode);

// A file opened for reading by openRegularFile; closed when dropped.
class RegularFile {
 public:
  int fd() const { return fd_.get(); }
  // Its size when it was opened.
  std::uint64_t size() const { return size_; }

 private:
  friend Result<RegularFile> openRegularFile(const std::string& path);
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

// Opens `path` (links followed) for reading when it is a regular file, in
// blocking mode. Never waits to open: a FIFO without a writer, a device or a
// directory is refused with "<path> is not a regular file", looked at before
// it is opened and again on what was opened. A file that cannot be opened
// fails with "open <path>: <system message>".
Result<RegularFile> openRegularFile(const std::string& path);

// How readFile opens and bounds a file.
struct ReadRules {
  // Anything but a regular file is refused at once, as openRegularFile does.
  // Otherwise the file is opened the way open(2) does it (a FIFO without a
  // writer waits).
  bool regularOnly = false;
  // A larger file fails with "<path> is larger than <maxBytes>"; 0: no limit.
  std::uint64_t maxBytes = 0;
};

struct FileText {
  std::string text;
  mode_t mode = 0;  // permission bits of the file read; 0 when they could not be had
};

struct ReadFailure {
  // "open <path>: <system message>", "read <path>: ...", "<path> is not a
  // regular file" or "<path> is larger than 256 MiB".
  Error error;
  int err = 0;        // the errno behind it; 0 for a file refused by its kind or size
  bool read = false;  // the file was opened, reading it failed
  bool missing() const { return err == ENOENT; }
};

// The whole content of `path`.
std::expected<FileText, ReadFailure> readFile(const std::string& path, const ReadRules& rules = {});

// A path the user wrote: "~/x" (or "~x") becomes $HOME/x, cleaned, without a
// trailing slash; any other path is returned as it is. Fails with "expanding
// home directory: ..." when HOME is unset or empty.
Result<std::string> expandHome(std::string_view path);

}  // namespace fodrik::files
