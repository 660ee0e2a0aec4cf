/*
 * Checks the file helpers on real directories, links, FIFOs and devices. The tests follow a file's
 * life: finding and creating the account directory, replacing a file through a temporary beside
 * it, opening it only if it is a regular file, and reading it under rules and limits. Error texts
 * are compared in full or by prefix because they have to name the failing step and the path. Later
 * tests use replaceFile to set up their input, so a fault there shows up in them too.
 */
#include "common/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/fd.h"
#include "support/scoped.h"

namespace fodrik::files {
namespace {

namespace fs = std::filesystem;

// Returns -1 when stat fails, which no real mode can equal, so a missing file fails the
// comparison.
int modeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sorted because directory iteration has no defined order. The tests compare the full list to
// notice temporary files left behind.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AccountDir, FromHomeAndCreatedOwnerOnly) {
  testing::TempDir tmp;
  // HOME unset and HOME empty must fail alike; an empty value must not yield a path directly under
  // the root.
  for (std::optional<std::string> unusable : {std::optional<std::string>(), std::optional<std::string>("")}) {
    testing::ScopedEnv home("HOME", unusable);
    auto dir = accountDirCreated();
    ASSERT_FALSE(dir);
    EXPECT_TRUE(dir.error().message.starts_with("getting home directory: ")) << dir.error().message;
  }

  // Two levels are missing here, so accountDirCreated() has to make the parents as well as the
  // account directory itself.
  testing::ScopedEnv home("HOME", tmp.path() + "/missing/home");
  EXPECT_EQ(accountDir().value_or(""), tmp.path() + "/missing/home/.fodrik-mcp");
  EXPECT_FALSE(fs::exists(tmp.path() + "/missing")) << "accountDir() creates nothing";
  auto made = accountDirCreated();
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(modeOf(*made), 0700);

  // An existing directory is taken as it is.
  ASSERT_EQ(::chmod(made->c_str(), 0750), 0);
  ASSERT_TRUE(accountDirCreated());
  EXPECT_EQ(modeOf(*made), 0750);

  std::ofstream(tmp.path() + "/file") << "x";
  testing::ScopedEnv fileHome("HOME", tmp.path() + "/file");
  auto refused = accountDirCreated();
  ASSERT_FALSE(refused);
  // The message names the component that stopped the creation, the plain file, and not the full
  // account path beneath it.
  EXPECT_EQ(refused.error().message,
            "creating config directory: mkdir " + tmp.path() + "/file: Not a directory");
}

TEST(ReplaceFile, WholeFileWithExactlyTheGivenMode) {
  testing::TempDir tmp;
  const std::string path = tmp.path() + "/tokens.json";
  const mode_t oldMask = ::umask(0);  // a permissive umask must not widen the file
  // The mask belongs to the whole process, so it is put back right after this call, before
  // anything else creates files.
  ASSERT_TRUE(replaceFile(path, "one", 0600));
  ::umask(oldMask);
  EXPECT_EQ(read(path), "one");
  EXPECT_EQ(modeOf(path), 0600);

  // A wider file is narrowed when it is replaced.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(replaceFile(path, "two", 0600));
  EXPECT_EQ(read(path), "two");
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(names(tmp.path()), std::vector<std::string>{"tokens.json"});

  // A pending file dropped before commit() leaves the target as it was.
  {
    // While the object lives, the directory holds the target and the temporary, hence two names.
    // Leaving the block without a commit must remove the temporary.
    PendingFile pending(path, 0600);
    ASSERT_TRUE(pending.created());
    ASSERT_TRUE(pending.write("three"));
    EXPECT_EQ(names(tmp.path()).size(), 2u);
  }
  EXPECT_EQ(read(path), "two");
  EXPECT_EQ(names(tmp.path()), std::vector<std::string>{"tokens.json"});

  // Only the start of the name can be compared, since the test does not know what follows ".tmp-".
  auto nowhere = replaceFile(tmp.path() + "/no/such/dir/f", "x", 0600);
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().message.starts_with("create " + tmp.path() + "/no/such/dir/f.tmp-"))
      << nowhere.error().message;
}

// Opening never waits: a FIFO without a writer, a device and a directory are
// refused by what they are, and a link is followed to what it names.
TEST(OpenRegularFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  testing::TempDir tmp;
  const std::string file = tmp.path() + "/export.csv";
  ASSERT_TRUE(replaceFile(file, "12345", 0600));
  const std::string link = tmp.path() + "/link.csv";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  for (const auto& path : {file, link}) {
    SCOPED_TRACE(path);
    auto f = openRegularFile(path);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->size(), 5u);
    // Opening a FIFO for reading waits for a writer unless O_NONBLOCK is given. That flag must not
    // remain on the descriptor handed out, or later reads would behave differently from what
    // callers expect.
    const int flags = ::fcntl(f->fd(), F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0) << "reads of the opened file block as usual";
    char buf[8];
    // The buffer is larger than the file, so a result of 5 shows that reading starts at the
    // beginning and gets everything.
    EXPECT_EQ(::read(f->fd(), buf, sizeof buf), 5);
  }

  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifoLink = tmp.path() + "/fifo-link";
  ASSERT_EQ(::symlink(fifo.c_str(), fifoLink.c_str()), 0);
  // If opening did wait, the test would hang at the first FIFO instead of failing. For a link, the
  // message shows the path that was asked for, not the one it leads to.
  for (const std::string& path : {fifo, fifoLink, tmp.path(), std::string("/dev/null"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    auto f = openRegularFile(path);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message, path + " is not a regular file");
  }

  auto missing = openRegularFile(tmp.path() + "/absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + tmp.path() + "/absent: No such file or directory");
  const std::string dangling = tmp.path() + "/dangling";
  ASSERT_EQ(::symlink((tmp.path() + "/absent").c_str(), dangling.c_str()), 0);
  auto broken = openRegularFile(dangling);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "open " + dangling + ": No such file or directory");

  // The descriptor moves with the file and is closed once.
  auto first = openRegularFile(file);
  ASSERT_TRUE(first);
  const int fd = first->fd();
  RegularFile moved = std::move(*first);
  EXPECT_EQ(moved.fd(), fd);
  // The moved-from object holds -1, so its destructor has no descriptor left to close.
  EXPECT_EQ(first->fd(), -1);
}

// How each rule treats a file: what is read, and how a failure tells its
// callers which step failed and whether the file is missing.
TEST(ReadFile, RulesDecideWhatIsReadAndHowItFails) {
  testing::TempDir tmp;
  const std::string file = tmp.path() + "/f", dir = tmp.path(), absent = tmp.path() + "/absent";
  ASSERT_TRUE(replaceFile(file, "12345", 0640));
  // The test file has 5 bytes, so kFour is one too small, while a limit of exactly 5 in the table
  // still passes.
  constexpr ReadRules kPlain{}, kRegular{.regularOnly = true}, kFour{.maxBytes = 4},
      kMiB{.regularOnly = true, .maxBytes = 1 << 20};
  struct Case {
    std::string path;
    ReadRules rules;
    std::string want;  // the text read, or the error
    bool ok;
    // The errno of the failed call, or 0 when the file was refused by a rule and no system call
    // failed.
    int err = 0;
    // True when the read step failed and not the open step. A directory opens fine for reading and
    // only then fails with EISDIR, unless regularOnly refuses it first.
    bool read = false;
  };
  const Case cases[] = {
      {file, kPlain, "12345", true},
      {file, kMiB, "12345", true},
      {file, ReadRules{.maxBytes = 5}, "12345", true},
      {file, kFour, file + " is larger than 4 bytes", false},
      {dir, kPlain, "read " + dir + ": Is a directory", false, EISDIR, true},
      {dir, kRegular, dir + " is not a regular file", false},
      {"/dev/zero", kRegular, "/dev/zero is not a regular file", false},
      {absent, kPlain, "open " + absent + ": No such file or directory", false, ENOENT},
      {absent, kRegular, "open " + absent + ": No such file or directory", false, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.rules.regularOnly) + " " + std::to_string(c.rules.maxBytes));
    auto got = readFile(c.path, c.rules);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? got->text : got.error().error.message);
    if (got) {
      EXPECT_EQ(got->text, c.want);
      EXPECT_EQ(got->mode, 0640u);
      continue;
    }
    EXPECT_EQ(got.error().error.message, c.want);
    EXPECT_EQ(got.error().err, c.err);
    // Only ENOENT counts as missing, so callers can tell an absent file from one that exists but
    // cannot be used.
    EXPECT_EQ(got.error().missing(), c.err == ENOENT);
    EXPECT_EQ(got.error().read, c.read);
  }
  // Without regularOnly the device is opened and read, so the byte limit is what ends the read.
  // The limit of 3 << 20 bytes appears in the message as 3 MiB, while the limit of 4 above is
  // given in bytes.
  auto huge = readFile("/dev/zero", ReadRules{.maxBytes = 3 << 20});
  ASSERT_FALSE(huge) << "a device that never ends stops one byte past the limit";
  EXPECT_EQ(huge.error().error.message, "/dev/zero is larger than 3 MiB");
}

// A read with a limit stops there, whatever more the file would give.
TEST(ReadAll, StopsAtTheLimit) {
  testing::TempDir tmp;
  const std::string file = tmp.path() + "/f";
  ASSERT_TRUE(replaceFile(file, std::string(100000, 'x'), 0600));
  // Covers no bytes at all, limits inside the file, its exact size and one more. A limit beyond
  // the end is no error: 100001 still gives 100000 bytes.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{70001},
                                  std::size_t{100000}, std::size_t{100001}}) {
    SCOPED_TRACE(limit);
    auto f = openRegularFile(file);
    ASSERT_TRUE(f);
    // Text already in the string shows that readAll appends and that the limit counts new bytes
    // only: a limit of 70001 leaves 70003 characters.
    std::string out = "ab";
    EXPECT_EQ(fodrik::readAll(f->fd(), out, limit), 0);
    EXPECT_EQ(out.size(), 2 + std::min<std::size_t>(limit, 100000));
  }
  // /dev/zero never ends; the limit does.
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  std::string out;
  // Reaching the limit counts as success and returns 0, the same as reaching the end of a file.
  EXPECT_EQ(fodrik::readAll(zero, out, 1000), 0);
  EXPECT_EQ(out, std::string(1000, '\0'));
  ::close(zero);
}

}  // namespace
}  // namespace fodrik::files
