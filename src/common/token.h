#pragma once
// The current access token, shared by the clients that send it. A
// re-authentication replaces it once for all of them, so requests made after
// it carry the new token whichever client makes them.
#include <mutex>
#include <shared_mutex>
#include <string>

namespace fodrik {

class SharedToken {
 public:
  explicit SharedToken(std::string token) : token_(std::move(token)) {}

  std::string get() const {
    std::shared_lock lock(mu_);
    return token_;
  }
  void set(std::string token) {
    std::unique_lock lock(mu_);
    token_ = std::move(token);
  }

 private:
  mutable std::shared_mutex mu_;
  std::string token_;
};

}  // namespace fodrik
