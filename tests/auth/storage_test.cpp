/*
 * Runs the account storage functions against real files and checks values, message texts and
 * permission bits. The tests work in a temporary HOME: they write or damage config, tokens.json or
 * device.json below it, or let the functions create them, and then look at the result through the
 * same functions or straight on disk. A fixed clock stands in for the real one where timestamps or
 * the expiry limit are compared. Several tests are tables whose rows reuse one file in turn, so a
 * row starts from what the previous row left until it overwrites it.
 */
#include "auth/storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "auth/fixture.h"

namespace fodrik::auth {
namespace {

using namespace std::chrono_literals;
using authtest::fixedClock;
using authtest::readFile;
using authtest::tokenResponse;
using authtest::writeFile;

// The base class supplies the temporary HOME and clears the account variables, so a developer's
// own account directory and environment cannot influence a result.
class StorageTest : public authtest::HomeTest {};

// Keeps the permission bits plus setuid, setgid and sticky, so a result compares directly with an
// octal literal such as 0600. If stat fails, the expectation records it and the zeroed struct
// makes the result 0.
int fileMode(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

TEST_F(StorageTest, ConfigLines) {
  struct Case {
    const char* content;
    const char* username;
    const char* password;
  };
  // The rows fix the parsing rules: the first "=" splits the line, so a=b==c survives as a value;
  // two layers of surrounding quotes come off while the apostrophe inside it's stays; "export"
  // counts only as a separate word; a later assignment wins even when it is empty; and "#" starts
  // a comment only at the beginning of a line, after optional blanks.
  const Case kCases[] = {
      {"  FODRIK_USERNAME  =  \"jane doe@example.com\"  \n", "jane doe@example.com", ""},
      {"FODRIK_PASSWORD=a=b==c", "", "a=b==c"},
      {"FODRIK_PASSWORD=\"'wrapped'\"", "", "wrapped"},
      {"FODRIK_PASSWORD='\"it's\"'", "", "it's"},
      {"export FODRIK_USERNAME=someone", "someone", ""},
      {"export\tFODRIK_PASSWORD=pw", "", "pw"},
      {"exported=1\nexport=2", "", ""},
      {"fodrik_username=someone", "", ""},
      {"FODRIK_USERNAME=first\nFODRIK_USERNAME=\n", "", ""},
      {"# FODRIK_USERNAME=commented\nFODRIK_PASSWORD=pw # not a comment", "", "pw # not a comment"},
      {"\t# indented comment\nFODRIK_USERNAME", "", ""},
      {"FODRIK_USERNAME=u\r\nFODRIK_PASSWORD=p\r\n", "u", "p"},
      {"", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.content);
    // Each round truncates and rewrites the same file. From the second round on, the mkdir inside
    // writeConfig finds the directory present and its result is ignored.
    writeConfig(c.content);
    auto cfg = LoadConfig();
    ASSERT_TRUE(cfg) << cfg.error().message;
    EXPECT_EQ(cfg->username, c.username);
    EXPECT_EQ(cfg->password, c.password);
  }

  // The two path keys follow the same rules as the credentials: blanks around "=" and the
  // surrounding quotes are dropped.
  writeConfig("APPLE_HEALTH_EXPORT_PATH=/data/export.xml\nRENPHO_CSV_PATH = '/data/scale.csv'\n");
  auto cfg = LoadConfig();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->appleHealthExportPath, "/data/export.xml");
  EXPECT_EQ(cfg->renphoCSVPath, "/data/scale.csv");
}

TEST_F(StorageTest, ConfigSaysWhatItIgnored) {
  struct Case {
    const char* content;
    std::vector<std::string> problems;
  };
  const std::string at = "~/.fodrik-mcp/config line ";
  const Case kCases[] = {
      {"FODRIK_USERNAME=u\nFODRIK_PASSWORD: hunter2\n",
       {at + "2: FODRIK_PASSWORD has no \"=\" (write FODRIK_PASSWORD=value); line ignored",
        at + "1: FODRIK_USERNAME without FODRIK_PASSWORD: no login is tried"}},
      {"hunter2\n", {at + "1: not a KEY=VALUE line; line ignored"}},
      {"# note\nfodrik_password=hunter2\n",
       {at + "2: key fodrik_password is not known; keys are upper case: FODRIK_PASSWORD; line ignored"}},
      {"FODRIK_TOOLS=log\n", {at + "1: FODRIK_TOOLS is read from the environment only, not from this file; line ignored"}},
      {"HEALTH_PATH=/x\n",
       {at + "1: unknown key HEALTH_PATH (this file takes FODRIK_USERNAME, FODRIK_PASSWORD, "
             "APPLE_HEALTH_EXPORT_PATH, RENPHO_CSV_PATH); line ignored"}},
      {"my secret=hunter2\n", {at + "1: not a KEY=VALUE line; line ignored"}},
      {"export FODRIK_USERNAME=u\nFODRIK_PASSWORD=p\n", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.content);
    // A new file gets its mode from the process umask, so it is set to 0600 before loading.
    // Otherwise a row that holds a password, such as the last one, could also produce the warning
    // about other users.
    writeConfig(c.content);
    ::chmod((accountDir() + "/config").c_str(), 0600);
    auto cfg = LoadConfig();
    ASSERT_TRUE(cfg) << cfg.error().message;
    std::vector<std::string> problems = DescribeConfigProblems(*cfg);
    std::sort(problems.begin(), problems.end());
    std::vector<std::string> want = c.problems;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(problems, want);
    // The rows put hunter2 where a password may end up by mistake, even alone on a line or after
    // an unknown key. A message may name the key but must not repeat that text.
    for (const auto& p : problems) EXPECT_EQ(p.find("hunter2"), std::string::npos) << p;
  }

  // A password others can read is worth a warning; a path alone is not.
  writeConfig("FODRIK_USERNAME=u\nFODRIK_PASSWORD=p\n");
  ::chmod((accountDir() + "/config").c_str(), 0644);
  EXPECT_EQ(DescribeConfigProblems(*LoadConfig()),
            std::vector<std::string>{
                "~/.fodrik-mcp/config holds a password and other users can read it; run chmod 600 on it"});
  // Rewriting an existing file keeps its mode, so this one is still 0644; what changed is that it
  // no longer holds a password.
  writeConfig("APPLE_HEALTH_EXPORT_PATH=/x\n");
  EXPECT_TRUE(DescribeConfigProblems(*LoadConfig()).empty());
}

TEST_F(StorageTest, ConfigErrors) {
  auto missing = LoadConfig();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no config file found at " + accountDir() + "/config");

  // A directory in place of the file makes reading fail even for root, which removing the
  // permission bits would not do.
  std::filesystem::create_directories(accountDir() + "/config");
  auto unreadable = LoadConfig();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with("reading config file: ")) << unreadable.error().message;

  authtest::ScopedEnv noHome("HOME", "");
  // Generic because the calls return results of different types. A call that wrongly succeeds
  // becomes "(succeeded)", which fails the prefix check below instead of reading an error that is
  // not there.
  auto message = [](const auto& r) { return r ? std::string("(succeeded)") : r.error().message; };
  for (const auto& m : {message(LoadConfig()), message(GetConfigDir()), message(LoadTokens()),
                        message(SaveTokens({})), message(GetOrCreateDeviceID())})
    EXPECT_TRUE(m.starts_with("getting home directory: ")) << m;
}

TEST_F(StorageTest, ExpiryRule) {
  // 4 March 2025, 10:00. With a lifetime of 3600 seconds the saved token expires at 11:00.
  const record::Time t0 = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 10h;
  ASSERT_TRUE(SaveTokens(tokenResponse("a", "", 3600), fixedClock(t0)));
  auto saved = LoadTokens();
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->expires_at, t0 + 1h);
  EXPECT_EQ(saved->created_at, t0);

  struct Case {
    std::chrono::seconds after;
    bool expired;
  };
  // A token counts as expired five minutes early, and the limit itself is still valid: at 10:55:00
  // it is usable, at 10:55:01 it is not. Both functions must agree at each of these times.
  const Case kCases[] = {{0s, false}, {54min + 59s, false}, {55min, false}, {55min + 1s, true}, {2h, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.after.count());
    EXPECT_EQ(IsExpired(*saved, fixedClock(t0 + c.after)), c.expired);
    EXPECT_EQ(NeedsRefresh(*saved, fixedClock(t0 + c.after)), c.expired);
  }

  // A lifetime of zero leaves no usable moment: the token is expired at the very instant it was
  // saved.
  ASSERT_TRUE(SaveTokens(tokenResponse("a", "", 0), fixedClock(t0)));
  saved = LoadTokens();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(IsExpired(*saved, fixedClock(t0)));
}

TEST_F(StorageTest, TokenFileLayoutAndPermissions) {
  // Pins the zone so that the expected file text cannot depend on the machine's setting.
  authtest::ScopedEnv tz("TZ", "UTC");
  const record::Time t0 = std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} + 3h + 4min + 5s + 500ms;
  const std::string devicePath = accountDir() + "/device.json";

  ASSERT_TRUE(SaveTokens(tokenResponse("acc", "ref", 3600), fixedClock(t0)));
  // Compared as a whole, so key order, indentation and the missing final newline are all fixed.
  // The half second is written as .5 without trailing zeros, and expires_at is 03:04:05.5 plus
  // 3600 seconds.
  EXPECT_EQ(readFile(accountDir() + "/tokens.json"),
            "{\n"
            "  \"access_token\": \"acc\",\n"
            "  \"refresh_token\": \"ref\",\n"
            "  \"expires_at\": \"2025-01-02T04:04:05.5Z\",\n"
            "  \"created_at\": \"2025-01-02T03:04:05.5Z\"\n"
            "}");
  EXPECT_EQ(fileMode(accountDir()), 0700);
  EXPECT_EQ(fileMode(accountDir() + "/tokens.json"), 0600);
  EXPECT_FALSE(std::filesystem::exists(devicePath)) << "no device_id in the response, no device file";

  // Tokens are secrets: a rewrite makes even a wider file owner-only, and
  // leaves no temporary behind.
  ASSERT_EQ(::chmod((accountDir() + "/tokens.json").c_str(), 0644), 0);
  // The directory is widened as well, to show the difference: its mode is set only on creation,
  // while the files get theirs on each save.
  ASSERT_EQ(::chmod(accountDir().c_str(), 0755), 0);
  ASSERT_TRUE(SaveTokens(tokenResponse("acc2", "ref2", 60, "dev-9"), fixedClock(t0)));
  EXPECT_EQ(fileMode(accountDir() + "/tokens.json"), 0600);
  EXPECT_EQ(fileMode(accountDir()), 0755) << "an existing directory is left as it is";
  auto saved = LoadTokens();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->access_token, "acc2");
  EXPECT_EQ(saved->refresh_token, "ref2");
  EXPECT_EQ(saved->device_id, "dev-9");
  EXPECT_EQ(readFile(devicePath),
            "{\n  \"device_id\": \"dev-9\",\n  \"created_at\": \"2025-01-02T03:04:05.5Z\"\n}");
  EXPECT_EQ(fileMode(devicePath), 0600);
  ASSERT_EQ(::chmod(devicePath.c_str(), 0644), 0);
  ASSERT_TRUE(SaveTokens(tokenResponse("acc3", "ref3", 60, "dev-10"), fixedClock(t0)));
  EXPECT_EQ(fileMode(devicePath), 0600);
  // The iterator skips "." and "..", so the two entries are tokens.json and device.json; a
  // leftover temporary would make it three.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(accountDir())) ++entries;
  EXPECT_EQ(entries, 2);
}

// A token file others can read is still used, but never silently, and the
// warning shows neither token.
TEST_F(StorageTest, ReadableTokenFileIsReported) {
  ASSERT_TRUE(SaveTokens(tokenResponse("acc-SECRET", "ref-SECRET", 3600)));
  const std::string path = accountDir() + "/tokens.json";
  struct Case {
    int mode;
    std::vector<std::string> lines;
  };
  // Only read access for group or others triggers the warning, and either one is enough. The mode
  // in the text is octal, whereas the trace below prints it in decimal, 0640 as 416.
  const Case cases[] = {
      {0600, {}},
      {0400, {}},
      {0640, {"Warning: " + path + " is readable by other users (mode 0640) and holds tokens; run chmod 600 on it"}},
      {0604, {"Warning: " + path + " is readable by other users (mode 0604) and holds tokens; run chmod 600 on it"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.mode)), 0);
    // Must exist before LoadTokens runs, and a new one per round keeps a warning from showing up
    // in the next row's lines.
    authtest::StderrCapture log;
    auto tokens = LoadTokens();
    ASSERT_TRUE(tokens) << tokens.error().message;
    EXPECT_EQ(tokens->access_token, "acc-SECRET");
    EXPECT_EQ(log.lines(), c.lines);
    // Searches the raw text rather than lines(), which cuts off the first 20 characters of a line.
    EXPECT_EQ(log.text().find("SECRET"), std::string::npos);
  }
}

TEST_F(StorageTest, LoadTokensErrors) {
  auto none = LoadTokens();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no saved tokens found (please login first)");

  struct Case {
    const char* content;
    const char* error;  // prefix; "" when loading succeeds
  };
  // The byte positions count from zero: in the 1e400 row the number starts at offset 33, and in
  // the row after it the stray x sits at offset 23. A number out of range spoils the file even
  // under a key that saved files do not contain, while an unknown key with a valid value is
  // accepted.
  const Case kCases[] = {
      {R"({"access_token":"a","expires_at":"yesterday"})", "parsing token file: parsing time \"yesterday\""},
      {R"({"access_token":"a","expires_at":"2025-01-02 03:04:05Z"})", "parsing token file: parsing time"},
      {R"({"access_token":"a",)", "parsing token file: invalid JSON"},
      {R"({"access_token":5})", "parsing token file: cannot decode"},
      {R"({"access_token":"a","expires_in":1e400})",
       "parsing token file: invalid JSON at byte 33: number out of range"},
      {R"({"access_token":"a"}   x)", "parsing token file: invalid JSON at byte 23: data after the value"},
      {R"({"access_token":"a","refresh_token":"r","extra":1})", ""},
  };
  // writeFile neither creates directories nor reports a failure, so the directory has to be there
  // first.
  std::filesystem::create_directories(accountDir());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.content);
    writeFile(accountDir() + "/tokens.json", c.content);
    auto r = LoadTokens();
    if (*c.error) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_TRUE(IsExpired(*r)) << "a missing expires_at counts as expired";
    }
  }
}

TEST_F(StorageTest, DeviceFile) {
  // The form of a random (version 4) UUID in lower case: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string path = accountDir() + "/device.json";

  auto first = GetOrCreateDeviceID();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(std::regex_match(*first, uuid)) << *first;
  EXPECT_EQ(fileMode(accountDir()), 0700);
  EXPECT_EQ(fileMode(path), 0600);
  // The second call must return the stored ID. value_or turns a failure into an ordinary mismatch
  // instead of an access to a missing value.
  EXPECT_EQ(GetOrCreateDeviceID().value_or(""), *first);

  // Only "device_id" is looked at when reading.
  writeFile(path, R"({"device_id":"kept","created_at":"not a time"})");
  EXPECT_EQ(GetOrCreateDeviceID().value_or(""), "kept");

  // Nesting 100000 levels deep would exhaust the stack of a parser that recurses without a limit;
  // here it has to count as one more damaged file.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Damage leads to a new ID, not to an error. The row with -1e999 has a readable device_id, yet
  // the file is rejected because the JSON as a whole must parse.
  for (std::string damaged :
       {std::string(R"({"device_id":""})"), std::string("not json"), std::string(R"({"device_id":7})"),
        std::string("[]"), std::string(R"({"device_id":"x","n":-1e999})"), R"({"device_id":)" + deep + "}"}) {
    SCOPED_TRACE(damaged.substr(0, 40));
    writeFile(path, damaged);
    auto id = GetOrCreateDeviceID();
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_TRUE(std::regex_match(*id, uuid)) << *id;
    EXPECT_NE(*id, *first);
    EXPECT_EQ(GetOrCreateDeviceID().value_or(""), *id) << "the replacement was written";
  }
}

TEST_F(StorageTest, UnwritableAccountDirectory) {
  // A HOME that is a regular file: nothing can be created beneath it.
  const std::string fileHome = home_.path() + "/plain-file";
  // A plain file in the path stops mkdir by its type, not by permissions, so the test also holds
  // when run as root.
  writeFile(fileHome, "");
  authtest::ScopedEnv home("HOME", fileHome);

  auto id = GetOrCreateDeviceID();
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message.starts_with("creating config directory: mkdir ")) << id.error().message;
  auto saved = SaveTokens(tokenResponse("a", "", 0));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message.starts_with("creating config directory: ")) << saved.error().message;
}

}  // namespace
}  // namespace fodrik::auth
