/*
 * Checks the layer between a typed handler and the bytes a client receives, with no server around
 * it. makeTool wraps a lambda so that JSON arguments are validated and decoded before it runs, and
 * its result or error becomes a CallOutcome, which toolResultText turns into the result object.
 * The Writer tests cover the far end: messages written to a pipe must come out whole and in order,
 * wait when the reader stalls, and stop after a failure. The tests own the pipe's descriptors and
 * close them themselves.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "record/canonical.h"
#include "server/server.h"
#include "server/transport.h"
#include "record/test_records.h"

namespace fodrik::server {
namespace {

using namespace fodrik::testrecords;
using namespace fodrik::record;
using S = CallOutcome::Status;

// Each row sends one argument text to one tool. seenDays tells whether the get_weight handler ran
// and with what value, so a refused row proves that bad arguments stop before the handler.
TEST(Arguments, CheckedAndDecodedLikeEveryTool) {
  std::int64_t seenDays = -1;
  Tool weight = makeTool<WeightArgs, Number>("get_weight", "", [&](const WeightArgs& a) -> Result<Number> {
    seenDays = a.days;
    return Number{static_cast<double>(a.days)};
  });
  Tool search = makeTool<SearchArgs, Number>("search_foods", "", [](const SearchArgs&) -> Result<Number> {
    return Number{};
  });
  Tool streaks = makeTool<NoArgs, Number>("get_streaks", "", [](const NoArgs&) -> Result<Number> {
    return Number{};
  });
  struct Case {
    const Tool* tool;
    const char* args;
    S status;
    int code;
    const char* contains;  // in the RPC error message, or the result text
    // Stays -1 where the get_weight handler must not run, which includes the rows for the other
    // two tools.
    std::int64_t days = -1;
  };
  // 7.0 counts as an integer because its fraction is zero, while 7.5 does not. A missing `days`
  // reaches the handler as 0, so a handler that wants another default has to supply it. 1e30 is
  // whole and passes the schema, then fails in decoding, hence its different message.
  const Case cases[] = {
      {&streaks, "{}", S::Result, 0, R"({"value":0})"},
      {&streaks, R"({"x":1})", S::InvalidArguments, -32602,
       R"(invalid params: validating "arguments": validating root: unexpected additional properties ["x"])"},
      {&weight, "{}", S::Result, 0, R"({"value":0})", 0},
      {&weight, R"({"days":7})", S::Result, 0, R"({"value":7})", 7},
      {&weight, R"({"days":7.0})", S::Result, 0, R"({"value":7})", 7},
      {&weight, R"({"days":-3})", S::Result, 0, R"({"value":-3})", -3},
      {&weight, R"({"days":7.5})", S::InvalidArguments, -32602, R"(type: 7.5 has type "number", want "integer")"},
      {&weight, R"({"days":"7"})", S::InvalidArguments, -32602, R"(type: "7" has type "string", want "integer")"},
      {&weight, R"({"days":null})", S::InvalidArguments, -32602, R"(type: null has type "null", want "integer")"},
      {&weight, R"({"Days":7})", S::InvalidArguments, -32602, R"(unexpected additional properties ["Days"])"},
      {&weight, R"([7])", S::InvalidArguments, -32602, R"(type: [7] has type "array", want "object")"},
      // Whole numbers pass through doubles: 2^53+1 arrives rounded, 1e30 does not fit.
      {&weight, R"({"days":9007199254740993})", S::Result, 0, R"({"value":9007199254740992})",
       9007199254740992},
      {&weight, R"({"days":1e30})", S::InvalidArguments, -32602, "invalid params: cannot decode number"},
      {&search, "{}", S::InvalidArguments, -32602, R"(required: missing properties: ["query"])"},
      {&search, R"({"query":"pizza"})", S::Result, 0, R"({"value":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool->name) + " " + c.args);
    // The handler writes this through a reference, so it must be reset or a refused row would see
    // the value of the row before.
    seenDays = -1;
    CallOutcome out = c.tool->call(Json::parse(c.args), {});
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.code, c.code);
    if (c.status == S::InvalidArguments) {
      EXPECT_TRUE(out.text.starts_with("invalid params: ")) << out.text;
    }
    // Looks for a part of the text, so a row need only give the telling piece of a long message.
    EXPECT_NE(out.text.find(c.contains), std::string::npos) << out.text;
    EXPECT_EQ(seenDays, c.days);
  }
}

TEST(Results, FramedOnceAsJsonAndOnceAsText) {
  Tool list = makeTool<NoArgs, EntriesResult>("t", "", [](const NoArgs&) -> Result<EntriesResult> {
    return EntriesResult{{{"2024-01-15", 180.5}, {"a<b>&c", 1e21}}, 2, ""};
  });
  CallOutcome out = list.call(Json::object(), {});
  ASSERT_EQ(out.status, S::Result);
  // Keys sorted ("count" before "entries"), the empty omit-when-empty key left out.
  EXPECT_EQ(out.text,
            R"({"count":2,"entries":[{"date":"2024-01-15","weight_lbs":180.5},)"
            R"({"date":"a\u003cb\u003e\u0026c","weight_lbs":1e+21}]})");
  // The same JSON appears twice, once as an escaped string in the text block and once as it stands
  // in structuredContent. Both are built here from out.text, so any difference between the two
  // copies fails.
  EXPECT_EQ(toolResultText(out), R"({"content":[{"type":"text","text":)" + [&] {
    std::string q;
    appendQuoted(q, out.text);
    return q;
  }() + R"(}],"structuredContent":)" + out.text + "}");

  // An empty list is written as [], not null, and a zero count is still written.
  Tool empty = makeTool<NoArgs, EntriesResult>("t", "", [](const NoArgs&) -> Result<EntriesResult> {
    return EntriesResult{};
  });
  EXPECT_EQ(empty.call(Json::object(), {}).text, R"({"count":0,"entries":[]})");
}

TEST(Results, HandlerErrorsAndBadNumbers) {
  Tool failing = makeTool<NoArgs, Number>("t", "", [](const NoArgs&) -> Result<Number> {
    return fail("failed to get database: fetching database: unexpected status: 500");
  });
  CallOutcome err = failing.call(Json::object(), {});
  EXPECT_EQ(err.status, S::ToolError);
  // A handler's error is a normal result marked isError, with no structuredContent beside it.
  EXPECT_EQ(toolResultText(err),
            R"({"content":[{"type":"text","text":"failed to get database: fetching database: unexpected )"
            R"(status: 500"}],"isError":true})");

  // JSON has no form for NaN or infinity. The handler itself succeeds, so the failure arises while
  // its output is written and is an RPC error with code 0, not a tool error.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    Tool t = makeTool<NoArgs, Number>("t", "", [bad](const NoArgs&) -> Result<Number> { return Number{bad}; });
    CallOutcome out = t.call(Json::object(), {});
    EXPECT_EQ(out.status, S::RpcError);
    EXPECT_EQ(out.code, 0);
    EXPECT_TRUE(out.text.starts_with("marshaling output: ")) << out.text;
  }
}

// Answers from many workers at once: each arrives whole, on its own line, and
// each worker's in the order it wrote them, though some go out in batches.
TEST(Writer, ManyWritersEachMessageWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  // Has to read while the writers run: the padding alone comes to 574,740 bytes, far more than a
  // pipe usually holds, so without a reader the writers would block for good.
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
  });
  constexpr int kThreads = 4, kEach = 3000;
  {
    // The inner scope ends the Writer before its descriptor is closed below. That close is what
    // lets the reader's read() return 0 and its thread be joined.
    Writer writer(fds[1]);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // The padding runs from 0 to 96 characters by message number, so a cut or merged line
        // shows up as a wrong length.
        for (int i = 0; i < kEach; ++i)
          writer.write(std::to_string(t) + " " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 97), 'x'));
      });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(writer.failure());
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  std::map<int, int> next;
  std::istringstream lines(received);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    int t = -1, i = -1;
    std::string pad;
    // When i is a multiple of 97 there is no padding; the third extraction then reads nothing and
    // pad stays empty, which matches the expected size of 0.
    std::istringstream(line) >> t >> i >> pad;
    // Order is checked for each thread on its own, since the threads may interleave freely. A line
    // that does not parse leaves i at -1 and fails here too.
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
    ASSERT_EQ(pad.size(), static_cast<std::size_t>(i % 97)) << line;
    ++next[t];
  }
  EXPECT_EQ(count, kThreads * kEach);
}

// A client that stops reading: gathered answers stay under the bound, the
// writer past it waits until the client reads, and nothing is lost or
// reordered.
TEST(Writer, WaitsForTheClientOnceTheQueueIsFull) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  constexpr std::size_t kBound = 4096;
  Writer writer(fds[1], kBound);
  // Fills the pipe and blocks in the write itself, as the batch in flight.
  const std::string big(std::size_t{1} << 20, 'b');
  // A thread of its own, because this write cannot finish until the test starts reading.
  std::thread first([&] { writer.write(big); });
  const int capacity = fcntl(fds[0], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // Polls until the pipe holds as many bytes as its capacity. From then on the big message is
  // known to be stuck in the write, so later messages have to queue behind it.
  for (int held = 0; held < capacity; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
    ASSERT_EQ(ioctl(fds[0], FIONREAD, &held), 0);
  // Each message is 1000 bytes with its line break; four fit under the bound
  // beside nothing else, the fifth must wait.
  std::atomic<int> written = 0;
  std::thread second([&] {
    for (int i = 0; i < 10; ++i) {
      std::string m = std::to_string(i);
      // 999 characters plus the line break make 1000. Five such messages are 5000 bytes, over the
      // bound of 4096.
      m.resize(999, '.');
      writer.write(std::move(m));
      ++written;
    }
  });
  // Gives the second thread time to get as far as it can. A slow machine only lowers the count, so
  // it cannot make the check below fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(written.load(), 10) << "every answer was queued while the client read nothing";

  std::string received;
  char buf[65536];
  // Reads a known total, 1,048,577 + 10,000 = 1,058,577 bytes, because the write end is still open
  // and no end of file would come.
  while (received.size() < big.size() + 1 + 10 * 1000) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    received.append(buf, static_cast<std::size_t>(n));
  }
  // Joined only after the reading: both threads may be blocked until the pipe has drained.
  first.join();
  second.join();
  EXPECT_FALSE(writer.failure());
  ASSERT_EQ(received.substr(0, big.size() + 1), big + "\n");
  std::istringstream rest(received.substr(big.size() + 1));
  int i = 0;
  // The text before the first dot is the message number, so this checks the order as well as the
  // content.
  for (std::string line; std::getline(rest, line); ++i) EXPECT_EQ(line.substr(0, line.find('.')), std::to_string(i));
  EXPECT_EQ(i, 10);
  close(fds[0]);
  close(fds[1]);
}

TEST(Writer, FirstFailureIsKeptAndLaterMessagesDropped) {
  // By default a write to a pipe with no reader kills the process with SIGPIPE. Ignored, the write
  // fails with an error that the Writer can report.
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  Writer writer(fds[1]);
  writer.write("lost");
  auto failed = writer.failure();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message.rfind("writing message: ", 0), 0u) << failed->message;
  writer.write("also lost");
  EXPECT_EQ(writer.failure()->message, failed->message);
  close(fds[1]);
}

}  // namespace
}  // namespace fodrik::server
