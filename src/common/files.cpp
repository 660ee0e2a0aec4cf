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
  std::string joined = std::filesystem::path(std::string(home) + "/" + std::string(path.substr(1)))
                           .lexically_normal()
                           .string();
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<RegularFile> openRegularFile(const std::string& path) {
  auto notRegular = [&] { return fail(path + " is not a regular file"); };
  struct stat st{};
  // Looked at first, so no device is opened at all (opening some has effects).
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegular();
  RegularFile f;
  // Non-blocking, as the path may have become a FIFO since: its open would
  // wait for a writer.
  do f.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  while (f.fd_ < 0 && errno == EINTR);
  if (f.fd_ < 0) return std::unexpected(errnoError("open " + path, errno));
  if (::fstat(f.fd_, &st) != 0) return std::unexpected(errnoError("stat " + path, errno));
  if (!S_ISREG(st.st_mode)) return notRegular();
  const int flags = ::fcntl(f.fd_, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) && ::fcntl(f.fd_, F_SETFL, flags & ~O_NONBLOCK) != 0))
    return std::unexpected(errnoError("fcntl " + path, errno));
  f.size_ = static_cast<std::uint64_t>(st.st_size);
  return f;
}

Result<std::string> accountDirCreated() {
  auto dir = accountDir();
  if (!dir) return dir;
  if (auto made = makeDirs(*dir, 0700); !made) return fail("creating config directory", made.error());
  return dir;
}

Result<void> makeDirs(const std::string& path, mode_t mode) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    const int err = errno;
    struct stat st{};
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(errnoError("mkdir " + prefix, err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

PendingFile::PendingFile(const std::string& target, mode_t mode) : target_(target), path_(target + ".tmp-XXXXXX") {
  fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    createErrno_ = errno;
    return;
  }
  // mkostemp makes it 0600; set the wanted mode explicitly so no umask
  // or earlier file can widen it.
  if (::fchmod(fd_, mode) != 0) {
    createErrno_ = errno;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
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
  if (fd_ < 0) return created();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(errnoError("close " + path_, errno));
  return {};
}

Result<void> PendingFile::commit() {
  if (auto closed = finish(); !closed) return closed;
  if (::rename(path_.c_str(), target_.c_str()) != 0)
    return std::unexpected(errnoError("rename " + path_ + " " + target_, errno));
  committed_ = true;
  return {};
}

Result<void> replaceFile(const std::string& path, std::string_view content, mode_t mode) {
  PendingFile file(path, mode);
  if (auto r = file.created(); !r) return r;
  if (auto r = file.write(content); !r) return r;
  if (auto r = file.sync(); !r) return r;
  return file.commit();
}

}  // namespace fodrik::files
