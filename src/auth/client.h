#pragma once
// The account client: login and token refresh against the service's account
// host, presenting itself as the service's iPhone app. It keeps no tokens;
// every call stands alone.
#include <chrono>
#include <string>
#include <string_view>

#include "auth/credentials.h"
#include "auth/storage.h"
#include "common/error.h"

namespace fodrik::auth {

class Client {
 public:
  // An empty `deviceID` takes the one in device.json (creating it when
  // needed), or a fixed identifier when that fails. Never fails.
  // `account` names the host; its URL is checked on every exchange.
  static Client New(std::string deviceID, Account account = {});

  Result<TokenResponse> Login(std::string_view username, std::string_view password) const;
  Result<TokenResponse> RefreshToken(std::string_view refreshToken, std::string_view accessToken) const;

  const std::string& deviceID() const { return deviceID_; }

 private:
  Client(std::string deviceID, Account account) : deviceID_(std::move(deviceID)), account_(std::move(account)) {}

  std::string deviceID_;
  Account account_;
};

}  // namespace fodrik::auth
