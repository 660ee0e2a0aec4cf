/*
 * Reads and writes the account's files: the hand-written config, tokens.json and device.json.
 * LoadConfig reads the config and ParseConfig collects complaints about its lines, which
 * DescribeConfigProblems turns into messages. SaveTokens converts a reply's lifetime into an
 * expiry time, which NeedsRefresh compares with the clock once LoadTokens has read it back.
 * GetOrCreateDeviceID keeps one identifier across runs, until SaveTokens replaces it with one
 * named by the service. Lookups take their directory from configDir, writes from configDirCreated.
 */
#include "auth/storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdio>
#include <string_view>

#include "common/files.h"
#include "common/log.h"
#include "common/random.h"
#include "common/text.h"
#include "record/json_record.h"
#include "record/parse.h"

namespace fodrik::auth {

namespace {

// Renewing early keeps a token from running out just after it was judged good. One that lives less
// than five minutes counts as expired from the start.
constexpr auto kRefreshMargin = std::chrono::minutes(5);
// The token and device files hold secrets: owner-only on every write.
constexpr mode_t kPrivateFile = 0600;

Result<std::string> configDir() { return files::accountDir(); }

Result<std::string> configDirCreated() { return files::accountDirCreated(); }

// Two-space indentation, keys in record order, no final line break.
template <record::Record T>
Result<std::string> marshal(const T& record) {
  auto j = record::encodeOrdered(record);
  if (!j) return std::unexpected(j.error());
  // The dump throws on a string that is not UTF-8; catching it here keeps failures in the Result
  // that callers test.
  try {
    return j->dump(2);
  } catch (const nlohmann::json::exception&) {
    // The library's text would quote the offending bytes, which may be a token.
    return fail("text is not valid UTF-8");
  }
}

// Replaces the whole record, so `createdAt` dates this write and not the device's first
// identifier.
Result<void> writeDeviceFile(const std::string& dir, const std::string& deviceID, record::Time createdAt) {
  auto data = marshal(DeviceRecord{.device_id = deviceID, .created_at = createdAt});
  if (!data) return fail("marshaling device data", data.error());
  if (auto w = files::replaceFile(dir + "/device.json", *data, kPrivateFile); !w)
    return fail("writing device file", w.error());
  return {};
}

std::string_view trimQuotes(std::string_view s) { return trimOf(s, "\"'"); }

// The cast is needed because std::isalnum is undefined for negative values, which bytes of
// non-ASCII text can be.
bool isKeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Settings people put here by habit that are read from the environment only.
constexpr std::string_view kEnvironmentOnly[] = {"FODRIK_TOKEN",       "FODRIK_DEVICE_ID",   "FODRIK_TOOLS",
                                                 "FODRIK_ACCOUNT_URL", "FODRIK_GATEWAY_URL", "FODRIK_WEB_URL"};

template <class R>
bool contains(const R& names, std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

// Never fails: an unusable line becomes a note and parsing goes on. When a key is repeated the
// last line wins, even if its value is empty.
Config ParseConfig(std::string_view content) {
  Config cfg;
  int usernameLine = 0, passwordLine = 0;
  // Blank and comment lines are counted too, so `number` matches what an editor shows.
  for (int number = 1; !content.empty(); ++number) {
    const auto nl = content.find('\n');
    // Without a final line break `nl` is npos, and substr then takes all that is left.
    std::string_view line = trimSpace(content.substr(0, nl));
    content = nl == std::string_view::npos ? std::string_view{} : content.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    auto note = [&](std::string why) { cfg.ignored.push_back({number, std::move(why) + "; line ignored"}); };
    // The shell's form, as people copy it from a profile.
    if (line.starts_with("export") && line.size() > 6 && (line[6] == ' ' || line[6] == '\t'))
      line = trimSpace(line.substr(6));
    // Only the first "=" splits the line, so FODRIK_PASSWORD=a=b gives the value "a=b".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      // "FODRIK_USERNAME: x" names its key; anything else may be a bare secret.
      const auto keyEnd = std::find_if_not(line.begin(), line.end(), isKeyChar) - line.begin();
      // For "fodrik_password: x" the key ends at the colon, after 15 characters, and becomes
      // FODRIK_PASSWORD. The note repeats only a recognised key, not the rest of the line.
      const std::string key = upper(line.substr(0, static_cast<std::size_t>(keyEnd)));
      if (contains(kConfigKeys, key))
        note(key + " has no \"=\" (write " + key + "=value)");
      else
        note("not a KEY=VALUE line");
      continue;
    }
    const std::string_view key = trimSpace(line.substr(0, eq));
    // Blanks are trimmed before quotes, so blanks inside the quotes stay part of the value.
    const std::string value(trimQuotes(trimSpace(line.substr(eq + 1))));
    if (key == "FODRIK_USERNAME") {
      cfg.username = value;
      usernameLine = number;
    } else if (key == "FODRIK_PASSWORD") {
      cfg.password = value;
      passwordLine = number;
    } else if (key == "APPLE_HEALTH_EXPORT_PATH") {
      cfg.appleHealthExportPath = value;
    } else if (key == "RENPHO_CSV_PATH") {
      cfg.renphoCSVPath = value;
    } else if (key.empty() || !std::all_of(key.begin(), key.end(), isKeyChar)) {
      // The line is not quoted here, because a secret that happens to contain "=" would land in
      // this branch.
      note("not a KEY=VALUE line");
    } else if (contains(kConfigKeys, upper(key))) {
      // The comparisons above are exact, so a key written in lower case sets nothing and ends up
      // here.
      note("key " + std::string(key) + " is not known; keys are upper case: " + upper(key));
    } else if (contains(kEnvironmentOnly, upper(key))) {
      note(upper(key) + " is read from the environment only, not from this file");
    } else {
      note("unknown key " + std::string(key) +
           " (this file takes FODRIK_USERNAME, FODRIK_PASSWORD, APPLE_HEALTH_EXPORT_PATH, RENPHO_CSV_PATH)");
    }
  }
  // Half a login is as good as none: say so where the half is.
  if (cfg.username.empty() != cfg.password.empty()) {
    // The line number is that of the last line that set the half that is present, which is the
    // value that was kept.
    if (cfg.password.empty())
      cfg.ignored.push_back({usernameLine, "FODRIK_USERNAME without FODRIK_PASSWORD: no login is tried"});
    else
      cfg.ignored.push_back({passwordLine, "FODRIK_PASSWORD without FODRIK_USERNAME: no login is tried"});
    std::stable_sort(cfg.ignored.begin(), cfg.ignored.end(),
                     [](const ConfigNote& a, const ConfigNote& b) { return a.line < b.line; });
  }
  return cfg;
}

namespace {

Result<std::string> newDeviceID() {
  unsigned char b[16];
  if (auto r = randomBytes(b, sizeof b); !r) return std::unexpected(r.error());
  // Keeps the low four bits and sets the high ones: 0xAB becomes 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  // Keeps the low six bits and sets the top two to 10: 0xFF becomes 0xBF, 0x12 becomes 0x92.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Two digits per byte put the hyphens after 8, 12, 16 and 20 digits, which gives groups of
    // 8-4-4-4-12 and the 36 characters reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace

Result<std::string> GetConfigDir() { return configDir(); }

Result<Config> LoadConfig() {
  auto dir = configDir();
  if (!dir) return std::unexpected(dir.error());
  const std::string path = *dir + "/config";
  auto file = files::readFile(path);
  // A missing file gets its own message with the path, apart from one that exists but cannot be
  // read.
  if (!file && file.error().missing()) return fail("no config file found at " + path);
  if (!file) return fail("reading config file", file.error().error);
  Config cfg = ParseConfig(file->text);
  // Any permission bit for group or others sets this: 0640 leaves 040, while 0600 leaves 0.
  cfg.othersCanRead = (file->mode & 077) != 0;
  return cfg;
}

std::vector<std::string> DescribeConfigProblems(const Config& config) {
  std::vector<std::string> out;
  for (const auto& n : config.ignored)
    out.push_back("~/.fodrik-mcp/config line " + std::to_string(n.line) + ": " + n.why);
  if (config.othersCanRead && !config.password.empty())
    out.push_back("~/.fodrik-mcp/config holds a password and other users can read it; run chmod 600 on it");
  return out;
}

Result<void> SaveTokens(const TokenResponse& response, const Clock& clock) {
  auto dir = configDirCreated();
  if (!dir) return std::unexpected(dir.error());

  // Saturate instead of overflowing the clock's range on an absurd lifetime.
  constexpr std::int64_t kMaxSeconds = std::int64_t{100} * 366 * 24 * 3600;
  // The limit is 3,162,240,000 seconds, about a hundred years either way. A lifetime of 3600
  // received at 10:00 expires at 11:00; a negative one is stored as already expired, so the next
  // load asks for a refresh.
  const std::int64_t seconds = std::clamp(response.expires_in, -kMaxSeconds, kMaxSeconds);
  TokenStore store;
  store.access_token = response.access_token;
  store.refresh_token = response.refresh_token;
  store.expires_at = nowFrom(clock) + std::chrono::seconds(seconds);
  store.created_at = nowFrom(clock);
  store.device_id = response.device_id;

  auto data = marshal(store);
  if (!data) return fail("marshaling tokens", data.error());
  // Tokens are written before the device file, and a failure here returns with device.json
  // untouched.
  if (auto w = files::replaceFile(*dir + "/tokens.json", *data, kPrivateFile); !w)
    return fail("writing token file", w.error());

  // The device file only mirrors what the service told us; losing that is
  // harmless, but say so.
  if (!response.device_id.empty()) {
    // From here on GetOrCreateDeviceID returns the service's identifier in place of a generated
    // one. An empty one in the reply leaves the file alone.
    if (auto w = writeDeviceFile(*dir, response.device_id, nowFrom(clock)); !w)
      log::warning("device identifier from the service not saved: " + w.error().message);
  }
  return {};
}

// Says nothing about expiry; callers ask NeedsRefresh before using the token.
Result<TokenStore> LoadTokens() {
  auto dir = configDir();
  if (!dir) return std::unexpected(dir.error());
  const std::string path = *dir + "/tokens.json";
  auto file = files::readFile(path);
  if (!file && file.error().missing()) return fail("no saved tokens found (please login first)");
  if (!file) return fail("reading token file", file.error().error);
  // Only the read bits of group and others count, and the tokens are still loaded after the
  // warning. Mode 0640 leaves 040 and warns.
  if (file->mode & 044) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file->mode));
    log::warning(path + " is readable by other users (mode " + mode + ") and holds tokens; run chmod 600 on it");
  }
  auto json = record::parse(file->text);
  if (!json) return fail("parsing token file", json.error());
  auto store = record::decode<TokenStore>(*json);
  if (!store) return fail("parsing token file", store.error());
  return store;
}

// With an expiry of 12:00 a token still passes at exactly 11:55:00 and counts as expired from the
// first instant after.
bool IsExpired(const TokenStore& tokens, const Clock& clock) { return nowFrom(clock) > tokens.expires_at - kRefreshMargin; }

bool NeedsRefresh(const TokenStore& tokens, const Clock& clock) { return IsExpired(tokens, clock); }

Result<std::string> GetOrCreateDeviceID(const Clock& clock) {
  auto dir = configDir();
  if (!dir) return std::unexpected(dir.error());

  // A file that is missing, unreadable or not a JSON object is no error here: control drops to
  // making a new identifier, which replaces the file.
  if (auto file = files::readFile(*dir + "/device.json")) {
    if (auto json = record::parse(file->text); json && json->is_object()) {
      // Only the identifier counts: a damaged "created_at" must not cost the
      // device its identity.
      constexpr auto key = std::get<0>(record::fields<DeviceRecord>()).key;
      // Decoding sees an object with the identifier alone. The key is taken from the record's
      // first field, so the identifier must stay first in DeviceRecord's description.
      record::Json only = record::Json::object();
      if (auto it = json->find(key); it != json->end()) only[std::string(key)] = *it;
      if (auto rec = record::decode<DeviceRecord>(only); rec && !rec->device_id.empty()) return rec->device_id;
    }
  }

  // Generated before the directory is asked for, so a failure of the random source leaves the disk
  // as it was.
  auto id = newDeviceID();
  if (!id) return fail("generating device ID", id.error());
  auto made = configDirCreated();
  if (!made) return std::unexpected(made.error());
  // An identifier that could not be saved is not returned, since the next run would make a
  // different one; Client::New then uses its fixed one.
  if (auto w = writeDeviceFile(*made, *id, nowFrom(clock)); !w) return std::unexpected(w.error());
  return id;
}

}  // namespace fodrik::auth
