#pragma once
// The account directory ~/.fodrik-mcp and the small files in it that belong
// to the account: the user's config file, the saved tokens and the device
// identifier.
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>

#include "common/error.h"
#include "common/time.h"
#include "record/record.h"

namespace fodrik::auth {

// "What time is it"; an empty clock means the system clock.

// Values from the config file; empty when not given.
struct Config {
  std::string username;               // FODRIK_USERNAME
  std::string password;               // FODRIK_PASSWORD
  std::string appleHealthExportPath;  // APPLE_HEALTH_EXPORT_PATH
  std::string renphoCSVPath;          // RENPHO_CSV_PATH
};

// The account host's answer to a login or a refresh.
struct TokenResponse {
  std::string accessToken;
  std::string refreshToken;
  std::string tokenType;
  std::int64_t expiresIn = 0;  // seconds
  std::string deviceID;
};

constexpr auto describe(std::type_identity<TokenResponse>) {
  using namespace fodrik::record;
  return std::tuple{field("access_token", &TokenResponse::accessToken),
                    field("refresh_token", &TokenResponse::refreshToken),
                    field("token_type", &TokenResponse::tokenType),
                    field("expires_in", &TokenResponse::expiresIn),
                    field("device_id", &TokenResponse::deviceID)};
}

// What tokens.json holds.
struct TokenStore {
  std::string accessToken;
  std::string refreshToken;
  record::Time expiresAt{};
  record::Time createdAt{};
  std::string deviceID;
};

constexpr auto describe(std::type_identity<TokenStore>) {
  using namespace fodrik::record;
  return std::tuple{field("access_token", &TokenStore::accessToken),
                    field("refresh_token", &TokenStore::refreshToken),
                    field("expires_at", &TokenStore::expiresAt),
                    field("created_at", &TokenStore::createdAt),
                    field("device_id", &TokenStore::deviceID, OmitEmpty)};
}

// What device.json holds.
struct DeviceRecord {
  std::string deviceID;
  record::Time createdAt{};
};

constexpr auto describe(std::type_identity<DeviceRecord>) {
  using namespace fodrik::record;
  return std::tuple{field("device_id", &DeviceRecord::deviceID), field("created_at", &DeviceRecord::createdAt)};
}

// $HOME/.fodrik-mcp; nothing is created.
Result<std::string> GetConfigDir();

// Reads the user's KEY=VALUE config file; the system never writes it.
Result<Config> LoadConfig();

// Writes tokens.json (and device.json when the response names a device).
Result<void> SaveTokens(const TokenResponse& response, const Clock& clock = {});

Result<TokenStore> LoadTokens();

// True from 5 minutes before the access token's expiry on.
bool IsExpired(const TokenStore& tokens, const Clock& clock = {});
bool NeedsRefresh(const TokenStore& tokens, const Clock& clock = {});

// The identifier in device.json, or a new random one written there first.
Result<std::string> GetOrCreateDeviceID(const Clock& clock = {});

}  // namespace fodrik::auth
