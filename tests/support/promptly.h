#pragma once
// Calls that must not wait on a FIFO: run on their own thread and held to a
// time limit, with a way out when they do wait, so a failing test ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace fodrik::testing {

// f(), failing the test when it has not returned within `limit`. A call left
// waiting to open `fifo` is then let go by a writer that comes and goes, so
// the test still ends (with the failure).
template <class F>
auto promptly(const std::string& fifo, F f, std::chrono::seconds limit = std::chrono::seconds(10)) {
  using R = decltype(f());
  std::promise<R> result;
  auto got = result.get_future();
  std::jthread call([&] { result.set_value(f()); });
  if (got.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the call waited on the FIFO " << fifo;
    while (got.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) ::close(w);
    }
  }
  return got.get();
}

}  // namespace fodrik::testing
