#include "common/ttl_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace fodrik {
namespace {

using namespace std::chrono_literals;

constexpr auto kTTL = 10s;

enum class Call { get, refresh, take };
// What the loader does when it is called.
enum class Load { build, fail, renew };

// A value as a caller sees it: the number of the build that made it, 0 for
// an error (or, for take, for nothing taken).
struct Want {
  int value;
  int held;  // what the loader was handed: a build number, 0 for none, -1 when it was not called
};

struct Step {
  std::string_view what;
  std::chrono::seconds advance;  // before the call
  Call call;
  Load load;
  Want keep;  // under OnFailure::keep
  Want drop;  // under OnFailure::drop
};

// One story told under both failure policies; values are numbered by build.
constexpr Step kSteps[] = {
    {"the first call loads", 0s, Call::get, Load::build, {1, 0}, {1, 0}},
    {"fresh until the time-to-live", 9s, Call::get, Load::fail, {1, -1}, {1, -1}},
    {"stale at exactly the time-to-live", 1s, Call::get, Load::build, {2, 1}, {2, 0}},
    {"a forced refresh loads while fresh", 0s, Call::refresh, Load::build, {3, 2}, {3, 0}},
    {"a failed refresh", 0s, Call::refresh, Load::fail, {0, 3}, {0, 0}},
    {"after it: kept and fresh, or gone", 0s, Call::get, Load::build, {3, -1}, {4, 0}},
    {"a stale value is not served when its reload fails", 10s, Call::get, Load::fail, {0, 3}, {0, 0}},
    {"the next call loads again", 0s, Call::get, Load::build, {4, 3}, {5, 0}},
    {"renewing hands back the held value", 10s, Call::get, Load::renew, {4, 4}, {6, 0}},
    {"a renewed value is fresh for a whole time-to-live", 9s, Call::get, Load::fail, {4, -1}, {6, -1}},
    {"take lets go of the value", 0s, Call::take, Load::fail, {4, -1}, {6, -1}},
    {"after take the next call loads", 0s, Call::get, Load::build, {5, 0}, {7, 0}},
};

TEST(TtlCache, FreshStaleRefreshAndFailureUnderEachFailurePolicy) {
  for (const OnFailure onFailure : {OnFailure::keep, OnFailure::drop}) {
    SCOPED_TRACE(onFailure == OnFailure::keep ? "keep" : "drop");
    TimePoint now = std::chrono::sys_days(std::chrono::year(2024) / 3 / 1);
    TtlCache<int> cache(kTTL, {.recheck = Recheck::underLock, .onFailure = onFailure}, [&] { return now; });
    int builds = 0;
    for (const Step& s : kSteps) {
      SCOPED_TRACE(s.what);
      const Want want = onFailure == OnFailure::keep ? s.keep : s.drop;
      now += s.advance;
      int held = -1;
      auto loader = [&](const std::shared_ptr<int>& h) -> Result<std::shared_ptr<int>> {
        held = h ? *h : 0;
        if (s.load == Load::fail) return fail("no file");
        if (s.load == Load::renew && h) return h;
        return std::make_shared<int>(++builds);
      };
      if (s.call == Call::take) {
        auto taken = cache.take();
        EXPECT_EQ(taken ? *taken : 0, want.value);
        continue;
      }
      auto got = s.call == Call::get ? cache.get(loader) : cache.refresh(loader);
      EXPECT_EQ(held, want.held);
      if (want.value == 0) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "no file");
      } else {
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(**got, want.value);
      }
    }
  }
}

// A value made before its load is fresh for what is left of its time-to-live.
TEST(TtlCache, AnAgedValueCountsFromWhenItWasMade) {
  TimePoint now = std::chrono::sys_days(std::chrono::year(2024) / 3 / 1);
  TtlCache<int> cache(kTTL, {}, [&] { return now; });
  int loads = 0;
  auto aged = [&](const std::shared_ptr<int>&) -> Result<Aged<int>> {
    return Aged<int>{std::make_shared<int>(++loads), now - 8s};
  };
  ASSERT_TRUE(cache.get(aged));
  now += 1s;
  ASSERT_TRUE(cache.get(aged));
  EXPECT_EQ(loads, 1);
  now += 1s;
  auto reloaded = cache.get(aged);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(**reloaded, 2) << "stale ten seconds after it was made";
}

// Callers that all found the value stale: with a recheck under the lock only
// the first loads, the others take its value; without, each loads in turn.
TEST(TtlCache, CallersQueuedBehindAReload) {
  constexpr int kCallers = 4;
  struct Case {
    Recheck recheck;
    int loads;
  };
  for (const Case c : {Case{Recheck::underLock, 1}, Case{Recheck::never, kCallers}}) {
    SCOPED_TRACE(c.recheck == Recheck::underLock ? "underLock" : "never");
    TimePoint now{};
    std::atomic<bool> gate = false;
    std::atomic<int> clockCalls = 0;
    std::latch allStale(kCallers);
    // Holds each caller inside its shared-lock freshness test until all of
    // them are there, so all find the value stale before any reloads.
    TtlCache<int> cache(kTTL, {.recheck = c.recheck, .onFailure = OnFailure::keep}, [&] {
      if (gate && clockCalls++ < kCallers) allStale.arrive_and_wait();
      return now;
    });
    std::atomic<int> loads = 0;
    auto loader = [&](const std::shared_ptr<int>&) -> Result<std::shared_ptr<int>> {
      return std::make_shared<int>(++loads);
    };
    ASSERT_TRUE(cache.get(loader));
    now += kTTL;
    loads = 0;
    gate = true;
    std::vector<int> got(kCallers);
    {
      std::vector<std::jthread> callers;
      for (int& g : got)
        callers.emplace_back([&] {
          auto r = cache.get(loader);
          g = r ? **r : 0;
        });
    }
    EXPECT_EQ(loads.load(), c.loads);
    for (int g : got) EXPECT_GE(g, 1);
  }
}

}  // namespace
}  // namespace fodrik
