#pragma once
// The account login as the log and editing tools see it. A failed login at
// start-up does not stop the server: the Health and scale tools serve as
// usual, and every log or editing call answers why there is no login and
// what to do, trying it again (settings read afresh) at most once per
// `retryAfter`, so a fixed config file takes effect without a restart.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/time.h"
#include "common/token.h"

namespace fodrik::app {

// The line that follows the reason in a call's answer.
inline constexpr std::string_view kLoginAdvice =
    "Run `fodrik-mcp check` in a terminal to see what to fix; the server tries the login again on a later call.";

class Login {
 public:
  using Resolve = std::function<Result<std::string>()>;

  // `token` is the one the service clients send; it stays empty until a
  // login succeeds.
  Login(std::shared_ptr<SharedToken> token, Resolve resolve, std::chrono::milliseconds retryAfter, Clock clock = {});

  // Resolves once; a failure is logged (its text alone) and kept.
  void start();

  // Nothing when a token is held, else the reason and kLoginAdvice; tries
  // again first when the last try is old enough. Parallel callers share
  // one try.
  std::optional<std::string> refusal();

 private:
  Result<void> attempt();  // under mu_

  const std::shared_ptr<SharedToken> token_;
  const Resolve resolve_;
  const Clock clock_;
  const std::chrono::milliseconds retryAfter_;

  std::mutex mu_;
  std::atomic<bool> held_{false};
  std::optional<TimePoint> lastTry_;
  std::string reason_;
};

}  // namespace fodrik::app
