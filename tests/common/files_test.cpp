#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scoped.h"

namespace fodrik::files {
namespace {

namespace fs = std::filesystem;

int modeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AccountDir, FromHomeAndCreatedOwnerOnly) {
  testing::TempDir tmp;
  for (std::optional<std::string> unusable : {std::optional<std::string>(), std::optional<std::string>("")}) {
    testing::ScopedEnv home("HOME", unusable);
    auto dir = accountDirCreated();
    ASSERT_FALSE(dir);
    EXPECT_TRUE(dir.error().message.starts_with("getting home directory: ")) << dir.error().message;
  }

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
  EXPECT_EQ(refused.error().message,
            "creating config directory: mkdir " + tmp.path() + "/file: Not a directory");
}

TEST(ReplaceFile, WholeFileWithExactlyTheGivenMode) {
  testing::TempDir tmp;
  const std::string path = tmp.path() + "/tokens.json";
  const mode_t oldMask = ::umask(0);  // a permissive umask must not widen the file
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
    PendingFile pending(path, 0600);
    ASSERT_TRUE(pending.created());
    ASSERT_TRUE(pending.write("three"));
    EXPECT_EQ(names(tmp.path()).size(), 2u);
  }
  EXPECT_EQ(read(path), "two");
  EXPECT_EQ(names(tmp.path()), std::vector<std::string>{"tokens.json"});

  auto nowhere = replaceFile(tmp.path() + "/no/such/dir/f", "x", 0600);
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().message.starts_with("create " + tmp.path() + "/no/such/dir/f.tmp-"))
      << nowhere.error().message;
}

}  // namespace
}  // namespace fodrik::files
