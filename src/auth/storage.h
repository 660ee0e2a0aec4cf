#pragma once
// The account directory ~/.fodrik-mcp and the small files in it that belong
// to the account: the user's config file, the saved tokens and the device
// identifier.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "record/record.h"

namespace fodrik::auth {

// "What time is it"; an empty clock means the system clock.

// A config line the reader did not use, and why. The reason names keys,
// never values: a line may hold a password.
struct ConfigNote {
  int line = 0;  // 1-based
  std::string why;
};

// Values from the config file; empty when not given.
struct Config {
  std::string username;               // FODRIK_USERNAME
  std::string password;               // FODRIK_PASSWORD
  std::string appleHealthExportPath;  // APPLE_HEALTH_EXPORT_PATH
  std::string renphoCSVPath;          // RENPHO_CSV_PATH
  std::vector<ConfigNote> ignored;    // lines not used as written, in line order
  bool othersCanRead = false;         // group or world bits set on the file
};

// The keys the config file takes, in the order they are documented.
inline constexpr std::string_view kConfigKeys[] = {"FODRIK_USERNAME", "FODRIK_PASSWORD", "APPLE_HEALTH_EXPORT_PATH",
                                                   "RENPHO_CSV_PATH"};

// Reads config file text: KEY=VALUE lines (also "export KEY=VALUE"), "#"
// comments, quotes around a value dropped. Lines it cannot use are noted.
Config ParseConfig(std::string_view content);

// The account host's answer to a login or a refresh.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::string token_type;
  std::int64_t expires_in = 0;  // seconds
  std::string device_id;
};

constexpr auto describe(std::type_identity<TokenResponse>) {
  using namespace fodrik::record;
  return std::tuple{field("access_token", &TokenResponse::access_token),
                    field("refresh_token", &TokenResponse::refresh_token),
                    field("token_type", &TokenResponse::token_type),
                    field("expires_in", &TokenResponse::expires_in),
                    field("device_id", &TokenResponse::device_id)};
}

// What tokens.json holds.
struct TokenStore {
  std::string access_token;
  std::string refresh_token;
  record::Time expires_at{};
  record::Time created_at{};
  std::string device_id;
};

constexpr auto describe(std::type_identity<TokenStore>) {
  using namespace fodrik::record;
  return std::tuple{field("access_token", &TokenStore::access_token),
                    field("refresh_token", &TokenStore::refresh_token),
                    field("expires_at", &TokenStore::expires_at),
                    field("created_at", &TokenStore::created_at),
                    field("device_id", &TokenStore::device_id, OmitEmpty)};
}

// What device.json holds.
struct DeviceRecord {
  std::string device_id;
  record::Time created_at{};
};

constexpr auto describe(std::type_identity<DeviceRecord>) {
  using namespace fodrik::record;
  return std::tuple{field("device_id", &DeviceRecord::device_id), field("created_at", &DeviceRecord::created_at)};
}

// $HOME/.fodrik-mcp; nothing is created.
Result<std::string> GetConfigDir();

// Reads the user's KEY=VALUE config file; the system never writes it. Fails
// with "no config file found at <path>" when there is none.
Result<Config> LoadConfig();

// "~/.fodrik-mcp/config line 3: ..." for each note, and a note on a password
// that other users can read; for the process log and `check`.
std::vector<std::string> DescribeConfigProblems(const Config& config);

// Writes tokens.json (and device.json when the response names a device).
Result<void> SaveTokens(const TokenResponse& response, const Clock& clock = {});

Result<TokenStore> LoadTokens();

// True from 5 minutes before the access token's expiry on.
bool IsExpired(const TokenStore& tokens, const Clock& clock = {});
bool NeedsRefresh(const TokenStore& tokens, const Clock& clock = {});

// The identifier in device.json, or a new random one written there first.
Result<std::string> GetOrCreateDeviceID(const Clock& clock = {});

}  // namespace fodrik::auth
