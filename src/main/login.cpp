/*
 * Keeps the login state behind one mutex: start() makes the first try, and refusal() answers later
 * calls, without locking once a token is held and otherwise trying again when the last try is at
 * least retryAfter_ old.
 */
#include "main/login.h"

#include "common/log.h"

namespace fodrik::app {

Login::Login(std::shared_ptr<SharedToken> token, Resolve resolve, std::chrono::milliseconds retryAfter, Clock clock)
    : token_(std::move(token)), resolve_(std::move(resolve)), clock_(std::move(clock)), retryAfter_(retryAfter) {}

Result<void> Login::attempt() {
  lastTry_ = nowFrom(clock_);
  auto token = resolve_();
  if (!token) {
    reason_ = token.error().message;
    return std::unexpected(token.error());
  }
  token_->set(std::move(*token));
  // The token is set before this release store, so a caller whose acquire load reads true finds
  // the token in place.
  held_.store(true, std::memory_order_release);
  reason_.clear();
  return {};
}

void Login::start() {
  std::lock_guard lock(mu_);
  if (auto r = attempt(); !r) log::line(r.error().message);
}

std::optional<std::string> Login::refusal() {
  if (held_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mu_);
  if (held_) return std::nullopt;
  if (!lastTry_ || nowFrom(clock_) - *lastTry_ >= retryAfter_) {
    if (attempt()) {
      log::line("Login recovered: the log and editing tools are available");
      return std::nullopt;
    }
  }
  return reason_ + "\n" + std::string(kLoginAdvice);
}

}  // namespace fodrik::app
