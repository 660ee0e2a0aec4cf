#pragma once
// The account client: login and token refresh against the service's account
// host, presenting itself as the service's iPhone app. It keeps no tokens;
// every call stands alone.
#include <chrono>
#include <string>
#include <string_view>

#include "auth/storage.h"
#include "common/error.h"

namespace fodrik::auth {

class Client {
 public:
  // An empty `deviceID` takes the one in device.json (creating it when
  // needed), or a fixed identifier when that fails. Never fails.
  static Client New(std::string deviceID);

  Result<TokenResponse> Login(std::string_view username, std::string_view password) const;
  Result<TokenResponse> RefreshToken(std::string_view refreshToken, std::string_view accessToken) const;

  const std::string& deviceID() const { return deviceID_; }

 private:
  explicit Client(std::string deviceID) : deviceID_(std::move(deviceID)) {}

  std::chrono::milliseconds timeout_{std::chrono::seconds(30)};
  std::string deviceID_;
};

}  // namespace fodrik::auth
