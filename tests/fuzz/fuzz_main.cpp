// A random-mutation fuzz driver for everything that reads bytes from outside:
// the JSON reader (checked against the library's own parser), the protocol
// line reader (the real server loop in a child process), tool argument
// checking, the token and device files, the login and refresh replies and the
// .env reader. Each input is checked for its documented outcome; a crash, a
// hang or a sanitizer report fails the run. Inputs come from one seed, so a
// failure reproduces with the same --seed.
//
//   protocol_fuzz [--seconds N] [--seed S] [--out DIR]
//   protocol_fuzz --serve     (the server the driver runs as its child)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "auth/client.h"
#include "fuzz/fuzz_support.h"
#include "auth/storage.h"
#include "fake_service/fake_service.h"
#include "main/dotenv.h"
#include "record/parse.h"
#include "server/message.h"
#include "server/server.h"

using namespace fodrik;
using fuzz::shown;
using record::Json;

namespace {

// ---- Tools of the child server: instant, with argument records of every shape.

struct Item {
  std::string name;
  std::int64_t count = 0;
  double grams = 0;
  bool done = false;
};
// The std::type_identity parameter carries no data; it only selects the overload, so each record
// type can have its own describe. Name is the one field here without OmitEmpty.
constexpr auto describe(std::type_identity<Item>) {
  using namespace record;
  return std::tuple{field("name", &Item::name, "Name"), field("count", &Item::count, OmitEmpty, "Count"),
                    field("grams", &Item::grams, OmitEmpty, "Grams"), field("done", &Item::done, OmitEmpty, "Done")};
}
struct EchoArgs {
  std::vector<Item> items;
  std::int32_t days = 0;
  std::string query;
};
constexpr auto describe(std::type_identity<EchoArgs>) {
  using namespace record;
  return std::tuple{field("items", &EchoArgs::items, OmitEmpty, "Items"),
                    field("days", &EchoArgs::days, OmitEmpty, "Days"),
                    field("query", &EchoArgs::query, OmitEmpty, "Q")};
}
struct NoArgs {};
constexpr auto describe(std::type_identity<NoArgs>) { return std::tuple{}; }

// Builds the one tool set shared by the child server, the in-process server and the direct
// argument check, so an input means the same to all three.
std::vector<server::Tool> fuzzTools() {
  std::vector<server::Tool> tools;
  tools.push_back(server::makeTool<EchoArgs, EchoArgs>("echo", "Echoes its arguments",
                                                       [](const EchoArgs& a) -> Result<EchoArgs> { return a; }));
  // Sends the fuzzed query back through two paths, a progress notice and an error text, so odd
  // bytes have to survive the writing of both.
  tools.push_back(server::makeTool<EchoArgs, NoArgs>(
      "progress", "Reports progress", [](const EchoArgs& a, const server::CallContext& ctx) -> Result<NoArgs> {
        ctx.progress(1, 2, a.query);
        return fail("failed to finish: " + a.query);
      }));
  tools.push_back(server::makeTool<NoArgs, NoArgs>("none", "Takes nothing",
                                                   [](const NoArgs&) -> Result<NoArgs> { return NoArgs{}; }));
  return tools;
}

// Runs the server on stdin and stdout until run returns. checkProtocol relies on the "Server
// error: " prefix and on status 1 for a failed run.
int serve() {
  // Without this, a write to a pipe whose reader has gone would kill the process by signal instead
  // of returning an error.
  signal(SIGPIPE, SIG_IGN);
  server::Server srv({.name = "fodrik-mcp", .version = "1.0.0"});
  for (auto& t : fuzzTools()) (void)srv.addTool(std::move(t));
  if (auto r = srv.run(STDIN_FILENO, STDOUT_FILENO); !r) {
    std::fprintf(stderr, "Server error: %s\n", r.error().message.c_str());
    // _exit skips the destructor of srv and the exit handlers, since a failed run can leave calls
    // still running.
    _exit(1);
  }
  return 0;
}

// ---- Input generation.

class Gen : public fuzz::Dice {
 public:
  using Dice::Dice;

  // Tokens that sit at or beyond every limit the readers have.
  std::string special() {
    // The integers come in pairs on both sides of a limit: 9223372036854775807 is the largest
    // signed 64-bit value and the next token is one more; 18446744073709551615 is the same for
    // unsigned. The NUL token is built by count because a plain literal would convert to an empty
    // string.
    static const std::vector<std::string> kTokens = {"1e400",
                                                     "-1e400",
                                                     "1e-400",
                                                     "1e308",
                                                     "2e308",
                                                     "-0",
                                                     "0.1e1",
                                                     "9223372036854775807",
                                                     "9223372036854775808",
                                                     "-9223372036854775808",
                                                     "-9223372036854775809",
                                                     "18446744073709551615",
                                                     "18446744073709551616",
                                                     std::string(400, '9'),
                                                     "1.7976931348623157e308",
                                                     "4.9e-324",
                                                     "\"\\ud800\"",
                                                     "\"\\udc00\\ud800\"",
                                                     "\"\\u0000\"",
                                                     "\"\xed\xa0\x80\"",
                                                     "\"\xff\"",
                                                     "\"\xc0\xaf\"",
                                                     "\"\xf4\x90\x80\x80\"",
                                                     "\"\xe2\x80\xa8\"",
                                                     std::string(1, '\0'),
                                                     "\x01",
                                                     "\x7f",
                                                     "\r",
                                                     "\t",
                                                     "\xef\xbb\xbf",
                                                     "null",
                                                     "true",
                                                     "[]",
                                                     "{}",
                                                     "\"\"",
                                                     "{\"\":0}"};
    // Two of the sixteen cases build something large, deep nesting or a long string; the other
    // fourteen fall through to the token list.
    switch (below(16)) {
      case 0: {
        // The first branch gives depths of 500 to 529, the others 1 to 2000 or 1 to 100000.
        const std::size_t depth = chance(50) ? 500 + below(30) : (chance(90) ? 1 + below(2000) : 1 + below(100000));
        const char open = chance(50) ? '[' : '{';
        std::string out;
        // For depth 2 the array form closes to [[]], which is valid, while the object form closes
        // to {"a":{"a":}}, whose innermost key has no value.
        for (std::size_t i = 0; i < depth; ++i) out += open == '[' ? "[" : "{\"a\":";
        // When this is skipped the text stays unclosed, so the input ends in the middle of the
        // nesting.
        if (chance(80))
          for (std::size_t i = 0; i < depth; ++i) out += open == '[' ? ']' : '}';
        return out;
      }
      case 1:
        // The length is either 1048576 characters or somewhere from 0 to 4999.
        return "\"" + std::string(chance(5) ? (1u << 20) : below(5000), 'a') + "\"";
      default:
        return kTokens[below(kTokens.size())];
    }
  }

  // A random JSON value, with special tokens mixed in.
  std::string value(int depth = 0) {
    // Beyond depth 4 only cases 0 to 4 can be drawn, and none of them calls value again, so the
    // recursion ends at depth 5 at the latest. Above that, case 5 makes an array and both 6 and 7
    // make an object.
    switch (below(depth > 4 ? 5 : 8)) {
      case 0:
        // Shifting right by 0 to 63 bits spreads the numbers over all magnitudes: a shift of 0
        // keeps the full width, a shift of 63 leaves only 0 or -1.
        return std::to_string(static_cast<std::int64_t>(rng_()) >> below(64));
      case 1:
        return std::to_string(std::uniform_real_distribution<double>(-1e6, 1e6)(rng_));
      case 2:
        return "\"" + word() + "\"";
      case 3:
        return chance(50) ? "true" : (chance(50) ? "false" : "null");
      case 4:
        return special();
      case 5: {
        std::string out = "[";
        // Zero to three elements, so the empty array is one of the outcomes.
        for (std::size_t i = 0, n = below(4); i < n; ++i) out += (i ? "," : "") + value(depth + 1);
        return out + "]";
      }
      default: {
        std::string out = "{";
        // Keys are drawn independently, so one object can hold the same key twice or an empty key.
        for (std::size_t i = 0, n = below(4); i < n; ++i) out += (i ? ",\"" : "\"") + word() + "\":" + value(depth + 1);
        return out + "}";
      }
    }
  }

  std::string word() {
    static const std::vector<std::string> kWords = {"items", "name", "count", "grams", "done",   "days",   "query",
                                                    "id",    "x",    "",      "é",     "a\\\"b", "\\u00e9"};
    return kWords[below(kWords.size())];
  }

  // One to four random edits.
  std::string mutate(std::string s) {
    // The positions are drawn again from the current size in each round, because the previous edit
    // may have changed the length or emptied the string.
    for (std::size_t n = 1 + below(4); n > 0; --n) {
      // Runs from 0 up to and including the size, so an insertion can also append.
      const std::size_t at = below(s.size() + 1);
      switch (below(7)) {
        case 0:
          if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
          break;
        case 1:
          s.insert(at, 1, static_cast<char>(below(256)));
          break;
        case 2:
          // A count that reaches past the end is cut off there, and a count of 0 leaves the string
          // as it was.
          s.erase(at, below(16));
          break;
        case 3:
          // Cuts the text at a random point, down to nothing at the extreme, like a file or line
          // that was only partly written.
          s.resize(below(s.size() + 1));
          break;
        case 4:
          s.insert(at, special());
          break;
        case 5:
          s.insert(at, value());
          break;
        default:
          if (!s.empty()) {
            const std::size_t from = below(s.size());
            // Repeats up to 31 bytes of the text elsewhere in it, which tends to produce doubled
            // members and brackets. substr makes a copy first, so inserting into the same string
            // does not disturb the source.
            s.insert(at, s.substr(from, below(32)));
          }
      }
    }
    return s;
  }

  std::string pick(const std::vector<std::string>& seeds) {
    // Some seeds go through unchanged, so the accepting paths are exercised along with the
    // refusing ones.
    std::string s = seeds[below(seeds.size())];
    return chance(90) ? mutate(std::move(s)) : s;
  }
};

// Well-formed lines to mutate: requests with number and string ids, a notification without an id,
// a call with a progress token and a reply that answers no request. The JSON reader target uses
// them too.
const std::vector<std::string> kLines = {
    R"({"jsonrpc":"2.0","id":2,"method":"ping"})",
    R"({"jsonrpc":"2.0","id":"a","method":"tools/list"})",
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"items":[{"name":"x","count":2,"grams":1.5,"done":true}],"days":7,"query":"q"}}})",
    R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"progress","arguments":{"query":"q"},"_meta":{"progressToken":5}}})",
    R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"none"}})",
    R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})",
    R"({"jsonrpc":"2.0","id":6,"method":"logging/setLevel","params":{"level":"debug"}})",
    R"({"jsonrpc":"2.0","id":7,"result":{}})",
};
// One file with all the fields and one with the access token alone, so that missing members are
// also a starting point.
const std::vector<std::string> kTokenFiles = {
    "{\n  \"access_token\": \"acc\",\n  \"refresh_token\": \"ref\",\n  \"expires_at\": "
    "\"2025-01-02T03:04:05.5Z\",\n  \"device_id\": \"dev\"\n}",
    R"({"access_token":"a"})",
};
const std::vector<std::string> kDeviceFiles = {R"({"device_id":"dev-1","created_at":"2025-01-02T03:04:05Z"})"};
// The second reply writes expires_in as 3600.0, a whole number in floating-point form, and leaves
// out the other optional-looking members.
const std::vector<std::string> kReplies = {
    R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":3600,"user_id":"u"})",
    R"({"access_token":"a","expires_in":3600.0})"};
const std::vector<std::string> kDotenv = {"A=1\nexport B='two words'\n# note\nC=\"x\\ny\"\n", "KEY=\n"};

// ---- Oracles. Each returns an empty text when the outcome is as documented.

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The reader agrees with the library's parser wherever both have a say.
std::string checkReader(const std::string& text) {
  auto mine = record::parse(text);
  // The library skips a leading byte order mark and takes a NUL byte for the end of input, so its
  // verdict on such texts says nothing about this reader.
  const bool comparable = !hasNul(text) && !text.starts_with("\xef\xbb\xbf");
  if (mine) {
    // This must come before the comparable test, which would otherwise let an accepted NUL byte
    // pass unnoticed.
    if (hasNul(text)) return "accepted a NUL byte";
    if (!comparable) return "";
    Json theirs;
    try {
      theirs = Json::parse(text);
    } catch (const Json::exception& e) {
      return std::string("accepted what the library refuses: ") + e.what();
    }
    if (theirs != *mine) return "read a different value than the library";
    return "";
  }
  const auto& msg = mine.error().message;
  if (!msg.starts_with("invalid JSON at byte ")) return "unexpected message: " + msg;
  // The reader has a nesting limit of its own, so a refusal for depth is no disagreement even when
  // the library would accept the text.
  if (comparable && msg.find("nesting too deep") == std::string::npos && Json::accept(text))
    return "refused what the library accepts: " + msg;
  // What the reader refuses, the message reader must refuse too, unless it flags the trouble as
  // argumentsError.
  auto message = server::parseMessage(text);
  if (message && !message->argumentsError) return "the message reader accepted what the reader refuses";
  return "";
}

// Tool argument checking: a decoded value or a -32602 refusal, nothing else.
std::string checkArguments(const std::vector<server::Tool>& tools, const std::string& text) {
  // The text is pasted in raw, so it can also close the arguments object early and add members of
  // its own. If the whole then fails to parse there are no arguments to check, and the input
  // counts as passed.
  auto message = server::parseMessage(R"({"params":{"arguments":)" + text + "}}");
  if (!message) return "";
  const Json& args = message->value["params"]["arguments"];
  for (const auto& tool : tools) {
    // Null arguments are handed over as an empty object, so each tool is called with a record even
    // when none was given.
    auto out = tool.call(args.is_null() ? Json::object() : args, {});
    using S = server::CallOutcome::Status;
    // Only RpcError and Result are examined; an outcome with another status passes.
    if (out.status == S::RpcError && !(out.code == -32602 && out.text.starts_with("invalid params: ")))
      return tool.name + ": unexpected error " + std::to_string(out.code) + " " + out.text;
    if (out.status == S::Result && !record::parse(out.text)) return tool.name + ": result is not JSON";
  }
  return "";
}

struct Child {
  // The raw value from waitpid, not an exit code, so it has to be read with WIFSIGNALED and
  // WEXITSTATUS. It stays -1 when the pipes could not be made.
  int status = -1;
  bool timedOut = false;
  std::string out, err;
};

// Runs `argv` with `input` on stdin, at most `limit` long.
Child runChild(const std::vector<std::string>& argv, const std::string& input, std::chrono::seconds limit) {
  Child c;
  int in[2], out[2], err[2];
  // The close-on-exec flag drops the child's extra pipe ends at execv; the copies made by dup2 do
  // not carry it, so descriptors 0, 1 and 2 survive. A child that kept in[1] open would never see
  // the end of its own input.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return c;
  // Built before fork: the child of a threaded process must not allocate.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execv(args[0], args.data());
    // Reached only when execv fails; checkProtocol then reports "exit status 127".
    _exit(127);
  }
  // The parent must drop the child's ends, or the reads below would never reach end of file and
  // each run would last until the deadline.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A blocking write could stall on a full pipe while the child itself waits for its output to be
  // read.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  std::size_t sent = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool outOpen = true, errOpen = true;
  // One loop both feeds the child and drains its two outputs, so neither side can block the other
  // however much is written. It ends when both outputs are closed or the time is up.
  while (outOpen || errOpen) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      c.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // poll skips negative descriptors, which is how closed outputs, and in[1] once it is -1, drop
    // out of the set.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    // Waking with nothing ready leaves revents at 0, so the loop just comes round and tests the
    // deadline again.
    poll(fds, 3, static_cast<int>(left.count()));
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not only POLLIN: a hang-up also has to lead to a read, whose result of 0
      // marks the stream as closed.
      if (fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0)
        (i == 0 ? outOpen : errOpen) = false;
      else
        (i == 0 ? c.out : c.err).append(buf, static_cast<std::size_t>(n));
    }
    if (in[1] >= 0 && fds[2].revents) {
      ssize_t n = write(in[1], input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // A failed write, as when the child has already exited, ends the sending but not the
      // reading. This needs SIGPIPE to be ignored, which main sees to.
      if (n < 0 || sent == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  // Collects the child in both cases, after a normal end and after SIGKILL, so that long runs do
  // not pile up zombies.
  waitpid(pid, &status, 0);
  c.status = status;
  return c;
}

// A session around one fuzzed line: initialised first, a ping last.
std::string protocolInput(const std::string& line) {
  // A mutated line may contain line breaks of its own and so reach the server as several lines.
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
         "\n" +
         line + "\n" + R"({"jsonrpc":"2.0","id":"last","method":"ping"})" + "\n";
}

// Every output line must be whole JSON; tells whether the last ping was answered.
std::string checkReplies(const std::string& out, bool& lastAnswered) {
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t nl = out.find('\n', start);
    // The server has finished by now, so text after the last line break means a reply was cut
    // short.
    if (nl == std::string::npos) return "output without a final line break";
    const std::string reply = out.substr(start, nl - start);
    if (!Json::accept(reply)) return "output line is not JSON: " + shown(reply);
    // Compares the exact bytes, so a change in member order or spacing of the server's replies
    // would make the ping look unanswered.
    if (reply == R"({"jsonrpc":"2.0","id":"last","result":{}})") lastAnswered = true;
    start = nl + 1;
  }
  return "";
}

// One hostile line between a proper start and a ping: the server either
// answers everything with well-formed JSON and ends cleanly at end of input,
// or ends with "Server error: reading message: ..." and status 1.
std::string checkProtocol(const std::string& self, const std::string& line) {
  const std::string input = protocolInput(line);
  // The child is this same program started with --serve.
  Child c = runChild({self, "--serve"}, input, std::chrono::seconds(20));
  // Tested first, because a child killed at the deadline would otherwise be reported as ended by a
  // signal.
  if (c.timedOut) return "hang";
  if (WIFSIGNALED(c.status)) return "killed by signal " + std::to_string(WTERMSIG(c.status));
  if (c.err.find("Sanitizer") != std::string::npos || c.err.find("runtime error:") != std::string::npos)
    return "sanitizer report: " + c.err.substr(0, 2000);
  if (!c.err.empty() && c.err.find("Server error: ") == std::string::npos) return "unexpected stderr: " + c.err;
  bool lastAnswered = false;
  if (auto bad = checkReplies(c.out, lastAnswered); !bad.empty()) return bad;
  const int code = WEXITSTATUS(c.status);
  // The ping may go unanswered only when the server stopped with status 1, and that status is
  // accepted only for a failure to read a message.
  if (code == 0 && !lastAnswered) return "ended cleanly without answering the last ping";
  if (code == 1 && c.err.find("Server error: reading message: ") == std::string::npos) return "status 1: " + c.err;
  if (code != 0 && code != 1) return "exit status " + std::to_string(code);
  return "";
}

// The same check on the server loop in this process, which is far quicker
// than a child. One server serves every run and lives as long as the
// process: a failed run leaves its calls running.
std::string checkProtocolInProcess(const std::string& line) {
  // Created once and never deleted, so no destructor runs at exit while calls left over from a
  // failed run may still be using it.
  static server::Server& srv = []() -> server::Server& {
    auto* s = new server::Server(server::Options{"fodrik-mcp", "1.0.0"});
    for (auto& t : fuzzTools()) (void)s->addTool(std::move(t));
    return *s;
  }();
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) return "pipe failed";
  const std::string input = protocolInput(line);
  // run occupies this thread and a pipe holds a limited amount, so writing the input and reading
  // the output each need a thread of their own.
  std::thread writer([&] {
    for (std::size_t done = 0; done < input.size();) {
      ssize_t n = write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Gives the server its end of input; without it run would keep waiting for another line.
    close(in[1]);
  });
  std::string output;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
  });
  auto r = srv.run(in[0], out[1]);
  // A failed run does not wait for its calls; give them time to write before
  // the descriptor goes (its number may be reused).
  if (!r) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The reader's loop ends only when the write end is closed, so joining it before this would wait
  // forever. Only after the join may output be read here.
  close(out[1]);
  reader.join();
  close(in[0]);  // unblocks the writer when the run stopped early
  writer.join();
  close(out[0]);
  bool lastAnswered = false;
  if (auto bad = checkReplies(output, lastAnswered); !bad.empty()) return bad;
  if (r && !lastAnswered) return "ended cleanly without answering the last ping";
  // The same condition as for the child, without the "Server error: " prefix, which serve adds.
  if (!r && !r.error().message.starts_with("reading message: ")) return "unexpected error: " + r.error().message;
  return "";
}

std::string checkTokenFile(const std::string& path, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before it is loaded. LoadTokens takes no path: it finds this file through the HOME that
  // main sets.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  auto r = auth::LoadTokens();
  if (!r && !r.error().message.starts_with("parsing token file: ")) return "unexpected message: " + r.error().message;
  return "";
}

std::string checkDeviceFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  auto r = auth::GetOrCreateDeviceID();
  // Stricter than the token file check: whatever the file holds, an id must come back, so any
  // error is a failure.
  if (!r || r->empty()) return "no device id: " + (r ? std::string() : r.error().message);
  return "";
}

std::string checkReply(fake::FakeService& fake, const std::string& text, bool refresh) {
  // configure merges, so this text replaces the one from the previous input. The recorded requests
  // are cleared next, or they would pile up over the run.
  fake.configure({{"account", {{"token_body", text}}}});
  fake.clearRequests();
  const auto client = auth::Client::New("dev", {.url = fake.url()});
  auto r = refresh ? client.RefreshToken("r", "a") : client.Login("demo@example.com", "demo-password");
  // The host does answer, so the only error allowed is one about reading the reply.
  if (!r && !r.error().message.starts_with("parsing response: ")) return "unexpected message: " + r.error().message;
  return "";
}

std::string checkDotenv(const std::string& text) {
  // A refusal passes with any message; only accepted variables are checked.
  auto vars = app::parseDotenv(text);
  if (vars)
    for (const auto& [k, v] : *vars)
      if (k.empty()) return "empty variable name";
  return "";
}

}  // namespace

// Exit status 0 means that no input failed, 1 that at least one did, and 2 a usage or setup error.
int main(int argc, char** argv) {
  double seconds = 20;
  std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::string outDir = "fuzz-failures";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Taken before any setup, so the child makes no home directory and starts no fake service.
    if (a == "--serve") return serve();
    if (a == "--seconds" && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (a == "--seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--out" && i + 1 < argc)
      outDir = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--seed S] [--out DIR]\n", argv[0]);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  // Resolved to the real path so that execv can start the child whatever argv[0] or the working
  // directory is.
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();

  // A home of our own for the account files, and a fake account host.
  char homeTemplate[] = "/tmp/fodrik-fuzz-XXXXXX";
  // mkdtemp fills in the X characters in place, which is why the template is a writable array.
  if (!mkdtemp(homeTemplate)) return 2;
  const std::string home = homeTemplate;
  // Set before the fake service starts its thread and before account files are touched, so the
  // user's own files stay out of the run.
  setenv("HOME", home.c_str(), 1);
  std::filesystem::create_directories(home + "/.fodrik-mcp");
  chmod((home + "/.fodrik-mcp").c_str(), 0700);
  fake::FakeService fake;
  if (fake.start() <= 0) return 2;

  const auto tools = fuzzTools();
  struct Target {
    const char* name;
    // The shares add up to 1, so the run lasts about the requested time: with 20 seconds the JSON
    // reader gets 4 and the child server 2.
    double share;  // of the time
    std::function<std::string(Gen&)> run;
    std::uint64_t inputs = 0, failures = 0;
  };
  // The checks return only a description of the problem, so track keeps the input here, before the
  // check runs, for the failure report to save.
  std::string current;
  auto track = [&current](std::string s) -> const std::string& { return current = std::move(s); };
  std::vector<Target> targets = {
      {"json reader", 0.2, [&](Gen& g) { return checkReader(track(g.chance(30) ? g.value() : g.pick(kLines))); }},
      {"arguments", 0.15,
       [&](Gen& g) { return checkArguments(tools, track(g.chance(50) ? g.value() : g.mutate("{}"))); }},
      {"protocol line", 0.25, [&](Gen& g) { return checkProtocolInProcess(track(g.pick(kLines))); }},
      {"protocol line, child", 0.1, [&](Gen& g) { return checkProtocol(self, track(g.pick(kLines))); }},
      {"token file", 0.07,
       [&](Gen& g) { return checkTokenFile(home + "/.fodrik-mcp/tokens.json", track(g.pick(kTokenFiles))); }},
      {"device file", 0.05,
       [&](Gen& g) { return checkDeviceFile(home + "/.fodrik-mcp/device.json", track(g.pick(kDeviceFiles))); }},
      {"login and refresh replies", 0.13,
       [&](Gen& g) { return checkReply(fake, track(g.pick(kReplies)), g.chance(50)); }},
      {".env reader", 0.05, [&](Gen& g) { return checkDotenv(track(g.pick(kDotenv))); }},
  };

  std::printf("seed %llu, %.0f s\n", static_cast<unsigned long long>(seed), seconds);
  std::fflush(stdout);
  std::uint64_t total = 0, failures = 0;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    Target& target = targets[t];
    // Each target has its own generator, so its inputs do not depend on how many the earlier
    // targets got through. They do depend on its place in the list: with seed 7, target 4 uses 11.
    Gen gen(seed + t);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * target.share);
    // At least one input runs per target, even with --seconds 0. The time is tested only between
    // inputs, so a slow one can overrun its share.
    do {
      const std::string problem = target.run(gen);
      ++target.inputs;
      if (!problem.empty()) {
        ++target.failures;
        std::filesystem::create_directories(outDir);
        // Names the file by target index and input number: 2-17 is the 17th input of "protocol
        // line". The same seed reaches it again at that number.
        const std::string file = outDir + "/" + std::to_string(t) + "-" + std::to_string(target.inputs);
        // Saves the raw bytes; the printed line shows the input in the form shown() gives it.
        std::ofstream(file, std::ios::binary) << current;
        std::printf("FAIL %s: %s\n  input (%s): %s\n", target.name, problem.c_str(), file.c_str(),
                    shown(current).c_str());
      }
    } while (std::chrono::steady_clock::now() < until);
    std::printf("%-26s %10llu inputs, %llu failures\n", target.name, static_cast<unsigned long long>(target.inputs),
                static_cast<unsigned long long>(target.failures));
    std::fflush(stdout);
    total += target.inputs;
    failures += target.failures;
  }
  std::printf("total %llu inputs, %llu failures\n", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(failures));
  fake.stop();
  std::filesystem::remove_all(home);
  return failures == 0 ? 0 : 1;
}
