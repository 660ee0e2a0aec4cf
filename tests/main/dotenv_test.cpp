#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "main/dotenv.h"
#include "support/process.h"

namespace fodrik::app {
namespace {

using Vars = std::map<std::string, std::string>;

TEST(Dotenv, ParsesTheUsualSyntax) {
  auto vars = parseDotenv(
      "# comment\n"
      "FODRIK_USERNAME=me@example.com\r\n"
      "export FODRIK_TOKEN = abc # note\n"
      "\n"
      "QUOTED=\"a b # c\"\n"
      "SINGLE='x\\ny'\n"
      "ESCAPED=\"line\\nnext\"\n"
      "EMPTY=\n");
  ASSERT_TRUE(vars);
  EXPECT_EQ(*vars, (Vars{{"FODRIK_USERNAME", "me@example.com"},
                         {"FODRIK_TOKEN", "abc"},
                         {"QUOTED", "a b # c"},
                         {"SINGLE", "x\\ny"},
                         {"ESCAPED", "line\nnext"},
                         {"EMPTY", ""}}));
  for (const char* bad : {"JUSTAWORD\n", "A=1\nB C=2\n", "A=\"open\n", "=value\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseDotenv(bad));
  }
}

TEST(Dotenv, ExistingVariablesWinAndBadFilesSetNothing) {
  testing::TempDir dir;
  const std::string good = dir.path() + "/good.env", bad = dir.path() + "/bad.env";
  std::ofstream(good) << "DOTENV_T_NEW=from-file\nDOTENV_T_SET=from-file\nDOTENV_T_EMPTY=from-file\n";
  std::ofstream(bad) << "DOTENV_T_BAD=1\nthis line is not an assignment\n";
  setenv("DOTENV_T_SET", "from-env", 1);
  setenv("DOTENV_T_EMPTY", "", 1);
  unsetenv("DOTENV_T_NEW");
  unsetenv("DOTENV_T_BAD");
  loadDotenv(good);
  ::testing::internal::CaptureStderr();
  loadDotenv(bad);
  loadDotenv(dir.path() + "/missing.env");
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The unparsable file is named, once, without its contents; a missing one is not worth a line.
  EXPECT_NE(log.find("Warning: " + bad + " cannot be parsed; none of its variables were set\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Warning:"), log.rfind("Warning:")) << log;
  EXPECT_EQ(log.find("DOTENV_T_BAD"), std::string::npos) << log;
  EXPECT_STREQ(std::getenv("DOTENV_T_NEW"), "from-file");
  EXPECT_STREQ(std::getenv("DOTENV_T_SET"), "from-env");
  EXPECT_STREQ(std::getenv("DOTENV_T_EMPTY"), "");
  EXPECT_EQ(std::getenv("DOTENV_T_BAD"), nullptr);
}

}  // namespace
}  // namespace fodrik::app
