#include "auth/storage.h"

#include <sys/stat.h>

#include <algorithm>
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
  try {
    return j->dump(2);
  } catch (const nlohmann::json::exception&) {
    // The library's text would quote the offending bytes, which may be a token.
    return fail("text is not valid UTF-8");
  }
}

Result<void> writeDeviceFile(const std::string& dir, const std::string& deviceID, record::Time createdAt) {
  auto data = marshal(DeviceRecord{.device_id = deviceID, .created_at = createdAt});
  if (!data) return fail("marshaling device data", data.error());
  if (auto w = files::replaceFile(dir + "/device.json", *data, kPrivateFile); !w)
    return fail("writing device file", w.error());
  return {};
}

std::string_view trimQuotes(std::string_view s) { return trimOf(s, "\"'"); }

Config parseConfig(std::string_view content) {
  Config cfg;
  while (!content.empty()) {
    const auto nl = content.find('\n');
    std::string_view line = trimSpace(content.substr(0, nl));
    content = nl == std::string_view::npos ? std::string_view{} : content.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trimSpace(line.substr(0, eq));
    const std::string value(trimQuotes(trimSpace(line.substr(eq + 1))));
    if (key == "FODRIK_USERNAME") cfg.username = value;
    else if (key == "FODRIK_PASSWORD") cfg.password = value;
    else if (key == "APPLE_HEALTH_EXPORT_PATH") cfg.appleHealthExportPath = value;
    else if (key == "RENPHO_CSV_PATH") cfg.renphoCSVPath = value;
  }
  return cfg;
}

Result<std::string> newDeviceID() {
  unsigned char b[16];
  if (auto r = randomBytes(b, sizeof b); !r) return std::unexpected(r.error());
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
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
  if (!file && file.error().missing()) return fail("no config file found at " + path);
  if (!file) return fail("reading config file", file.error().error);
  return parseConfig(file->text);
}

Result<void> SaveTokens(const TokenResponse& response, const Clock& clock) {
  auto dir = configDirCreated();
  if (!dir) return std::unexpected(dir.error());

  // Saturate instead of overflowing the clock's range on an absurd lifetime.
  constexpr std::int64_t kMaxSeconds = std::int64_t{100} * 366 * 24 * 3600;
  const std::int64_t seconds = std::clamp(response.expires_in, -kMaxSeconds, kMaxSeconds);
  TokenStore store;
  store.access_token = response.access_token;
  store.refresh_token = response.refresh_token;
  store.expires_at = nowFrom(clock) + std::chrono::seconds(seconds);
  store.created_at = nowFrom(clock);
  store.device_id = response.device_id;

  auto data = marshal(store);
  if (!data) return fail("marshaling tokens", data.error());
  if (auto w = files::replaceFile(*dir + "/tokens.json", *data, kPrivateFile); !w)
    return fail("writing token file", w.error());

  // The device file only mirrors what the service told us; losing that is
  // harmless, but say so.
  if (!response.device_id.empty()) {
    if (auto w = writeDeviceFile(*dir, response.device_id, nowFrom(clock)); !w)
      log::warning("device identifier from the service not saved: " + w.error().message);
  }
  return {};
}

Result<TokenStore> LoadTokens() {
  auto dir = configDir();
  if (!dir) return std::unexpected(dir.error());
  const std::string path = *dir + "/tokens.json";
  auto file = files::readFile(path);
  if (!file && file.error().missing()) return fail("no saved tokens found (please login first)");
  if (!file) return fail("reading token file", file.error().error);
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

bool IsExpired(const TokenStore& tokens, const Clock& clock) { return nowFrom(clock) > tokens.expires_at - kRefreshMargin; }

bool NeedsRefresh(const TokenStore& tokens, const Clock& clock) { return IsExpired(tokens, clock); }

Result<std::string> GetOrCreateDeviceID(const Clock& clock) {
  auto dir = configDir();
  if (!dir) return std::unexpected(dir.error());

  if (auto file = files::readFile(*dir + "/device.json")) {
    if (auto json = record::parse(file->text); json && json->is_object()) {
      // Only the identifier counts: a damaged "created_at" must not cost the
      // device its identity.
      constexpr auto key = std::get<0>(record::fields<DeviceRecord>()).key;
      record::Json only = record::Json::object();
      if (auto it = json->find(key); it != json->end()) only[std::string(key)] = *it;
      if (auto rec = record::decode<DeviceRecord>(only); rec && !rec->device_id.empty()) return rec->device_id;
    }
  }

  auto id = newDeviceID();
  if (!id) return fail("generating device ID", id.error());
  auto made = configDirCreated();
  if (!made) return std::unexpected(made.error());
  if (auto w = writeDeviceFile(*made, *id, nowFrom(clock)); !w) return std::unexpected(w.error());
  return id;
}

}  // namespace fodrik::auth
