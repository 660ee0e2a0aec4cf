/*
 * Reads whole files, replaces them through a temporary neighbour, and finds or creates
 * directories. Both ways of reading share one opening routine, which either opens the path plainly
 * or insists on a regular file. Replacement runs in a fixed order: create the temporary file,
 * write, sync, close, rename; the destructor removes it when the rename did not happen. HOME is
 * looked up on each call that needs it, not cached.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <utility>

#include "common/fd.h"

namespace fodrik::files {

namespace {
constexpr std::string_view kDirName = ".fodrik-mcp";
}  // namespace

Error errnoError(std::string_view what, int err) {
  std::string m(what);
  m.append(": ").append(std::strerror(err));
  return Error{std::move(m)};
}

Result<std::string> accountDir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("getting home directory: $HOME is not set");
  return std::string(home) + "/" + std::string(kDirName);
}

Result<std::string> expandHome(std::string_view path) {
  if (!path.starts_with('~')) return std::string(path);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("expanding home directory: $HOME is not defined");
  // With HOME=/home/u, "~/a/../b/" joins to "/home/u//a/../b/", normalises to "/home/u/b/" and
  // loses its last slash below. The loop stops at one character, so "/" stays.
  std::string joined = std::filesystem::path(std::string(home) + "/" + std::string(path.substr(1)))
                           .lexically_normal()
                           .string();
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined;
}

namespace {

struct Opened {
  UniqueFd fd;
  struct stat st{};
};

// Takes errno before anything else can change it.
std::unexpected<ReadFailure> systemFailure(const char* call, const std::string& path) {
  const int err = errno;
  return std::unexpected(ReadFailure{errnoError(call + (" " + path), err), err});
}

std::expected<Opened, ReadFailure> openForReading(const std::string& path, bool regularOnly) {
  if (!regularOnly) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemFailure("open", path);
    Opened o{UniqueFd(fd)};
    if (::fstat(fd, &o.st) != 0) o.st = {};  // size and mode unknown; the read still tells
    return o;
  }
  auto notRegular = [&] { return std::unexpected(ReadFailure{Error{path + " is not a regular file"}}); };
  struct stat st{};
  // Looked at first, so no device is opened at all (opening some has effects).
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegular();
  // Non-blocking, as the path may have become a FIFO since: its open would
  // wait for a writer.
  int fd = -1;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return systemFailure("open", path);
  Opened o{UniqueFd(fd)};
  if (::fstat(fd, &o.st) != 0) return systemFailure("stat", path);
  // fstat describes the file actually opened, whatever the path names by now.
  if (!S_ISREG(o.st.st_mode)) return notRegular();
  // O_NONBLOCK was wanted for the open alone, so it is cleared before the caller reads. F_SETFL
  // replaces the status flags as a set, so the current ones are fetched first and passed back.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
    return systemFailure("fcntl", path);
  return o;
}

// "256 MiB" for whole mebibytes, else a count of bytes.
std::string sizeText(std::uint64_t bytes) {
  // 268435456 gives "256 MiB", 1000 gives "1000 bytes".
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

Result<RegularFile> openRegularFile(const std::string& path) {
  auto opened = openForReading(path, true);
  if (!opened) return std::unexpected(std::move(opened.error().error));
  RegularFile f;
  f.fd_ = std::move(opened->fd);
  f.size_ = static_cast<std::uint64_t>(opened->st.st_size);
  return f;
}

std::expected<FileText, ReadFailure> readFile(const std::string& path, const ReadRules& rules) {
  auto opened = openForReading(path, rules.regularOnly);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::uint64_t limit = rules.maxBytes;
  const auto tooLarge = [&] { return std::unexpected(ReadFailure{Error{path + " is larger than " + sizeText(limit)}}); };
  const auto size = static_cast<std::uint64_t>(opened->st.st_size);
  // Refuses by the size seen at opening, before any content is read. A size reported as 0, as
  // after a failed fstat, passes here and is caught by the check after the read.
  if (limit != 0 && size > limit) return tooLarge();
  FileText out;
  // Drops the file type bits but keeps setuid, setgid and sticky beside the permissions.
  out.mode = opened->st.st_mode & 07777;
  out.text.reserve(static_cast<std::size_t>(size));
  // One byte past the limit tells a file that grew since it was opened.
  const int err = limit != 0 ? readAll(opened->fd.get(), out.text, static_cast<std::size_t>(limit + 1))
                             : readAll(opened->fd.get(), out.text);
  // The final true sets this apart from a failed open, which leaves `read` false.
  if (err != 0) return std::unexpected(ReadFailure{errnoError("read " + path, err), err, true});
  if (limit != 0 && out.text.size() > limit) return tooLarge();
  return out;
}

Result<std::string> accountDirCreated() {
  auto dir = accountDir();
  if (!dir) return dir;
  if (auto made = makeDirs(*dir, 0700); !made) return fail("creating config directory", made.error());
  return dir;
}

Result<void> makeDirs(const std::string& path, mode_t mode) {
  // Tries each prefix that ends before a slash or at the end of the path: "/a/b" makes "/a", then
  // "/a/b". Starting at 1 keeps a leading slash from giving an empty prefix. An empty path makes
  // nothing and succeeds.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    const int err = errno;
    struct stat st{};
    // mkdir says EEXIST for a plain file too, so the kind is checked; stat follows links, so a
    // link to a directory counts. Anything else in the way is reported as ENOTDIR.
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(errnoError("mkdir " + prefix, err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

PendingFile::PendingFile(const std::string& target, mode_t mode) : target_(target), path_(target + ".tmp-XXXXXX") {
  // Replaces the X's inside path_ itself, so path_ names the real file from here on. Being beside
  // the target keeps the later rename within one directory.
  fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    createErrno_ = errno;
    return;
  }
  // mkostemp makes it 0600; set the wanted mode explicitly so no umask
  // or earlier file can widen it.
  if (::fchmod(fd_, mode) != 0) {
    // Saved before close and unlink, which may overwrite errno. A non-zero createErrno_ also tells
    // the destructor there is no file to remove.
    createErrno_ = errno;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  // After a commit the temporary name is gone, so there is nothing to unlink.
  if (!committed_ && createErrno_ == 0) ::unlink(path_.c_str());
}

Result<void> PendingFile::created() const {
  if (createErrno_ != 0) return std::unexpected(errnoError("create " + path_, createErrno_));
  return {};
}

Result<void> PendingFile::write(std::string_view data) {
  if (fd_ < 0) return fail("write " + path_ + ": file is not open");
  if (int err = writeAll(fd_, data)) return std::unexpected(errnoError("write " + path_, err));
  return {};
}

Result<void> PendingFile::sync() {
  if (fd_ < 0) return fail("sync " + path_ + ": file is not open");
  if (::fsync(fd_) != 0) return std::unexpected(errnoError("sync " + path_, errno));
  return {};
}

Result<void> PendingFile::finish() {
  // No descriptor means creation failed or the file is already closed; created() returns the error
  // for the first and success for the second.
  if (fd_ < 0) return created();
  const int fd = fd_;
  // Cleared before closing, so the destructor cannot close the same number again, even when close
  // reports an error.
  fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(errnoError("close " + path_, errno));
  return {};
}

Result<void> PendingFile::commit() {
  if (auto closed = finish(); !closed) return closed;
  if (::rename(path_.c_str(), target_.c_str()) != 0)
    return std::unexpected(errnoError("rename " + path_ + " " + target_, errno));
  // Set only after the rename succeeds; until then the destructor still removes the temporary
  // file.
  committed_ = true;
  return {};
}

Result<void> replaceFile(const std::string& path, std::string_view content, mode_t mode) {
  PendingFile file(path, mode);
  if (auto r = file.created(); !r) return r;
  if (auto r = file.write(content); !r) return r;
  // Synced before the rename, so the target's name is not given to content still waiting to be
  // written. Any early return here drops `file`, which removes the temporary and leaves the old
  // target.
  if (auto r = file.sync(); !r) return r;
  return file.commit();
}

}  // namespace fodrik::files
