#pragma once
// A value loaded on demand and kept for a time-to-live. Callers share it as
// std::shared_ptr<const T>; a reload builds a new one and swaps it in under
// the exclusive lock, so a caller holding the old one finishes on it.
#include <chrono>
#include <concepts>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "common/error.h"
#include "common/time.h"

namespace fodrik {

// Whether a caller that found the value stale tests it again once it holds
// the exclusive lock. With underLock, callers queued behind a reload take its
// result; with never, each of them loads in turn.
enum class Recheck { never, underLock };

// What a failed load leaves. keep: the previous value, served while it is
// fresh. drop: nothing, as the value is let go before loading, so the next
// call loads again.
enum class OnFailure { keep, drop };

struct TtlPolicy {
  Recheck recheck = Recheck::underLock;
  OnFailure onFailure = OnFailure::keep;
};

// A value a loader found already made, such as a file an earlier process
// wrote: its age counts from `madeAt`, not from the load.
template <class T>
struct Aged {
  std::shared_ptr<T> value;
  TimePoint madeAt;
};

// A loader is handed the value held (null when there is none, and always
// under OnFailure::drop) and returns the value to keep from now on, never
// null, plain or Aged. Handing back the held one renews it without building
// it again. It runs under the exclusive lock, so state it keeps beside the
// cache needs no lock of its own.
template <class F, class T>
concept TtlLoader =
    std::invocable<F&, const std::shared_ptr<T>&> &&
    (std::convertible_to<std::invoke_result_t<F&, const std::shared_ptr<T>&>, Result<std::shared_ptr<T>>> ||
     std::same_as<std::invoke_result_t<F&, const std::shared_ptr<T>&>, Result<Aged<T>>>);

template <class T>
class TtlCache {
 public:
  using Value = std::shared_ptr<const T>;

  // Fresh means younger than `ttl` by `clock` (the system clock when empty).
  TtlCache(std::chrono::nanoseconds ttl, TtlPolicy policy, Clock clock = {})
      : ttl_(ttl), policy_(policy), clock_(std::move(clock)) {}

  TtlCache(const TtlCache&) = delete;
  TtlCache& operator=(const TtlCache&) = delete;

  // What freshness is measured with, for a loader that judges a value made
  // earlier (see Aged).
  std::chrono::nanoseconds ttl() const { return ttl_; }
  TimePoint now() const { return nowFrom(clock_); }

  // The value while it is fresh, else what `load` makes of it.
  template <TtlLoader<T> Load>
  Result<Value> get(Load&& load) {
    {
      std::shared_lock lock(mu_);
      if (freshLocked()) return Value(value_);
    }
    std::unique_lock lock(mu_);
    if (policy_.recheck == Recheck::underLock && freshLocked()) return Value(value_);
    return reloadLocked(load);
  }

  // Loads whether or not the value is fresh; concurrent callers wait.
  template <TtlLoader<T> Load>
  Result<Value> refresh(Load&& load) {
    std::unique_lock lock(mu_);
    return reloadLocked(load);
  }

  // The value held, fresh or not, and when it was made; loads nothing, so a
  // report on the caches costs no download.
  std::optional<Aged<const T>> Peek() {
    std::shared_lock lock(mu_);
    if (!value_) return std::nullopt;
    return Aged<const T>{value_, loadedAt_};
  }

  // Lets go of the value and hands it over (null when there is none); the
  // next get() loads. Held copies made earlier stay valid.
  std::shared_ptr<T> take() {
    std::unique_lock lock(mu_);
    return std::exchange(value_, nullptr);
  }

  // Lets go of the value if it is still `which`; the next get() loads.
  void drop(const T* which) {
    std::unique_lock lock(mu_);
    if (value_.get() == which) value_.reset();
  }

 private:
  bool freshLocked() const { return value_ && nowFrom(clock_) - loadedAt_ < ttl_; }

  template <class Load>
  Result<Value> reloadLocked(Load& load) {
    if (policy_.onFailure == OnFailure::drop) value_.reset();
    if constexpr (std::same_as<std::invoke_result_t<Load&, const std::shared_ptr<T>&>, Result<Aged<T>>>) {
      Result<Aged<T>> loaded = load(std::as_const(value_));
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      value_ = std::move(loaded->value);
      loadedAt_ = loaded->madeAt;
    } else {
      Result<std::shared_ptr<T>> loaded = load(std::as_const(value_));
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      value_ = std::move(*loaded);
      loadedAt_ = nowFrom(clock_);
    }
    return Value(value_);
  }

  const std::chrono::nanoseconds ttl_;
  const TtlPolicy policy_;
  const Clock clock_;

  std::shared_mutex mu_;  // guards value_ and loadedAt_
  std::shared_ptr<T> value_;
  TimePoint loadedAt_{};
};

}  // namespace fodrik
