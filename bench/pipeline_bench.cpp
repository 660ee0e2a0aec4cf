// Calls per second when a client pipelines many requests into one server
// process and reads the answers as they come: the C++ test server's trivial
// tool and ping, fodrik-mcp's get_goals on a log from the fake service, beside
// a minimal server on the TypeScript MCP SDK doing constant work. Set
// FODRIK_BENCH_OTHER_SERVER to a second C++ server binary (an older build,
// say) to measure it in the same run, and FODRIK_BENCH_OTHER_MCP to a second
// fodrik-mcp for get_goals.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "database/fixture.h"
#include "fake_service/fake_service.h"

namespace {

// Starts a server as a child process, exchanges JSON-RPC messages with it, one per line, over its
// stdin and stdout, and measures either batches of 20000 pipelined requests or how long a new
// process takes to serve one call. Child owns the process and our two pipe ends. pipeline keeps
// one child for all its passes and does any handshake before timing, while firstAnswer starts a
// child in each pass. Setup problems and a server that stops answering end a benchmark with an
// error instead of a figure.
constexpr int kCalls = 20000;

// A server child with its stdin and stdout piped to us.
class Child {
 public:
  // `env` adds to this process's environment.
  explicit Child(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {}) {
    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of the started server; the copies dup2 makes on 0
    // and 1 do not carry the flag. If a pipe cannot be made, pid_ stays -1 and ok() is false.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) return;
    // Built before fork: the child of a threaded process must not allocate.
    std::vector<char*> args;
    // These pointers lead into the strings of argv, a by-value parameter that lives until the
    // constructor ends, past the exec.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      // A variable that env also names is left out here and added below, so each such name appears
      // once and the given value wins: with HOME in env, the inherited HOME is dropped.
      if (!env.contains(std::string(v.substr(0, v.find('='))))) vars.emplace_back(v);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only once vars is complete, because a growing vector moves its strings
    // and would leave earlier pointers dangling.
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      // The server's stderr is thrown away so its messages do not mix with the benchmark's report.
      dup2(devnull, 2);
      execvpe(args[0], args.data(), envp.data());
      // Reached only when exec failed. exit() would run the parent's exit handlers and flush its
      // copied stdio buffers from the child; _exit does neither.
      _exit(127);
    }
    // The child's ends must be closed here. If we kept out[1] open, reading out_ would never reach
    // end of file after the server died, and readLines would hang.
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Blocks until the server has exited, so no zombie is left and it does not run on beside the
      // next benchmark.
      waitpid(pid_, nullptr, 0);
    }
  }
  // True says only that the pipes and the fork worked. A binary that cannot be executed shows up
  // later, as end of file in readLines.
  bool ok() const { return pid_ > 0 && in_ >= 0; }

  bool send(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      // A pipe may take only part of the data, so the loop goes on from where the last write
      // stopped. When the pipe is full, write blocks until the server reads.
      ssize_t n = write(in_, data.data() + done, data.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads until `lines` more line breaks have arrived.
  bool readLines(int lines) {
    char buf[65536];
    while (lines > 0) {
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      // Only line breaks are counted, so an error answer counts like a good one. Breaks past the
      // wanted number in the same block are used up too: lines may end below zero, and those bytes
      // are gone for the next call.
      for (ssize_t i = 0; i < n; ++i) lines -= buf[i] == '\n';
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

std::string requests(const char* body) {
  std::string out;
  // The body follows the id directly, so it must begin with a comma and bring the closing brace:
  // the first ping is {"jsonrpc":"2.0","id":10,"method":"ping"}. Ids start at 10, clear of the 1
  // and 2 used by kInitialize and firstCall.
  for (int i = 0; i < kCalls; ++i) out += R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 10) + body + "\n";
  return out;
}

const std::string kToolCalls = requests(R"(,"method":"tools/call","params":{"name":"list","arguments":{}}})");
const std::string kPings = requests(R"(,"method":"ping"})");
const std::string kGetGoals = requests(R"(,"method":"tools/call","params":{"name":"get_goals","arguments":{}}})");

// The same calls in the stateless era: no handshake, each request names its
// protocol version in _meta.
#define FODRIK_ENVELOPE \
  R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})"
// FODRIK_ENVELOPE is a string literal that the compiler joins to its neighbours. The comma before
// it continues params, and the two braces after it close params and the request.
const std::string kToolCallsModern =
    requests(R"(,"method":"tools/call","params":{"name":"list","arguments":{},)" FODRIK_ENVELOPE "}}");
const std::string kGetGoalsModern =
    requests(R"(,"method":"tools/call","params":{"name":"get_goals","arguments":{},)" FODRIK_ENVELOPE "}}");

enum class Era { Legacy, Modern };

// Two messages but one answer, since a notification has no id and gets no reply. That is why
// pipeline waits for one line here, and firstAnswer for two with its call.
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

// The fake service with a small log, and a home directory for the server.
struct LogService {
  fodrik::fake::FakeService service;
  fodrik::dbtest::TempDir home;
  bool ok = false;
  LogService() {
    const std::string db = home.path() + "/served.db";
    // The database is written only if the service started, and ok needs both. The benchmarks check
    // ok before they start a server.
    ok = service.start() > 0 &&
         fodrik::dbtest::writeLogDatabase(db, R"(INSERT INTO Goals VALUES ('plan', '1'), ('goalWeight', '165.5'),
                                                 ('heightInches', '70'), ('calorieOverride', '1900');)");
    // The token must be the same as FODRIK_TOKEN in env().
    service.configure({{"gateway", {{"db_path", db}, {"token", "bench-token"}}}});
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", home.path()},
            {"FODRIK_TOKEN", "bench-token"},
            {"FODRIK_ACCOUNT_URL", service.url()},
            {"FODRIK_GATEWAY_URL", service.url()},
            {"FODRIK_WEB_URL", service.url()}};
  }
};

void pipeline(benchmark::State& state, std::vector<std::string> argv, const std::string& batch,
              const std::map<std::string, std::string>& env = {}, Era era = Era::Legacy) {
  // With SIGPIPE ignored, writing to a dead server fails with an error that send reports as false,
  // instead of killing the whole benchmark.
  signal(SIGPIPE, SIG_IGN);
  Child child(std::move(argv), env);
  const bool handshake = era == Era::Legacy;
  if (!child.ok() || (handshake && (!child.send(kInitialize) || !child.readLines(1)))) {
    state.SkipWithError("server did not start");
    return;
  }
  for (auto _ : state) {
    // Writing needs its own thread. If all 20000 requests were sent before any answer was read,
    // both pipes could fill up, with the server stuck writing and us stuck writing too. A failed
    // send is not checked here; it shows as missing answers.
    std::thread writer([&] { child.send(batch); });
    const bool ok = child.readLines(kCalls);
    // Joined before the early return below, because destroying a thread that is still joinable
    // terminates the process.
    writer.join();
    if (!ok) {
      state.SkipWithError("server stopped answering");
      return;
    }
  }
  // The library multiplies this by the passes and divides by the time: 5 passes of 20000 calls in
  // 2 seconds give 50000 calls per second.
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(kCalls), benchmark::Counter::kIsIterationInvariantRate);
}

// The SDK's 1.x server for the handshake era, its 2.x server for the stateless one.
std::vector<std::string> tsServer(Era era = Era::Legacy) {
  const std::string dir = FODRIK_TS_SERVER_DIR;
  const bool modern = era == Era::Modern;
  // The empty list means the SDK is not installed. Callers must test for it before making a Child,
  // which needs at least a program name.
  if (!std::filesystem::exists(dir + (modern ? "/node_modules/@modelcontextprotocol/server" : "/node_modules/@modelcontextprotocol/sdk")))
    return {};
  return {"node", dir + (modern ? "/ts_server2.mjs" : "/ts_server.mjs")};
}

// From starting a server to the answer of its first call: the handshake and
// the call, or the one enveloped call.
void firstAnswer(benchmark::State& state, const std::vector<std::string>& argv, const std::string& call,
                 const std::map<std::string, std::string>& env, Era era) {
  signal(SIGPIPE, SIG_IGN);
  const bool handshake = era == Era::Legacy;
  for (auto _ : state) {
    // The child is destroyed at the end of each pass, inside the loop, so stopping it and waiting
    // for its exit are timed as well.
    Child child(argv, env);
    const bool ok = child.ok() && child.send((handshake ? kInitialize : "") + call) && child.readLines(handshake ? 2 : 1);
    if (!ok) return state.SkipWithError("server did not answer");
  }
}

std::string firstCall(const char* tool, Era era) {
  return std::string(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":")") + tool +
         R"(","arguments":{})" + (era == Era::Modern ? "," FODRIK_ENVELOPE : "") + "}}\n";
}

void BM_ToolCalls(benchmark::State& state) { pipeline(state, {FODRIK_TEST_SERVER}, kToolCalls); }
void BM_Pings(benchmark::State& state) { pipeline(state, {FODRIK_TEST_SERVER}, kPings); }
void BM_GetGoals(benchmark::State& state) {
  // Static, so the service starts on the first call of this function and stays up if the library
  // calls it again.
  static LogService log;
  if (!log.ok) return state.SkipWithError("fake service did not start");
  pipeline(state, {FODRIK_MCP}, kGetGoals, log.env());
}
void BM_GetGoalsOther(benchmark::State& state) {
  const char* other = std::getenv("FODRIK_BENCH_OTHER_MCP");
  if (!other) return state.SkipWithError("FODRIK_BENCH_OTHER_MCP not set");
  static LogService log;
  if (!log.ok) return state.SkipWithError("fake service did not start");
  pipeline(state, {other}, kGetGoals, log.env());
}
void BM_ToolCallsOther(benchmark::State& state) {
  const char* other = std::getenv("FODRIK_BENCH_OTHER_SERVER");
  if (!other) return state.SkipWithError("FODRIK_BENCH_OTHER_SERVER not set");
  pipeline(state, {other}, kToolCalls);
}
void BM_ToolCallsTypeScriptSdk(benchmark::State& state) {
  auto argv = tsServer();
  if (argv.empty()) return state.SkipWithError("TypeScript SDK not installed (run the interop test once)");
  pipeline(state, argv, kToolCalls);
}
void BM_GetGoalsModern(benchmark::State& state) {
  static LogService log;
  if (!log.ok) return state.SkipWithError("fake service did not start");
  pipeline(state, {FODRIK_MCP}, kGetGoalsModern, log.env(), Era::Modern);
}
void BM_ToolCallsTypeScriptSdkModern(benchmark::State& state) {
  auto argv = tsServer(Era::Modern);
  if (argv.empty()) return state.SkipWithError("TypeScript SDK 2.x not installed (run the interop test once)");
  pipeline(state, argv, kToolCallsModern, {}, Era::Modern);
}
void BM_FirstAnswer(benchmark::State& state, Era era) {
  // Both eras and all their passes share this one service and home directory, so a later server
  // finds whatever an earlier one left there.
  static LogService log;
  if (!log.ok) return state.SkipWithError("fake service did not start");
  firstAnswer(state, {FODRIK_MCP}, firstCall("get_goals", era), log.env(), era);
}
void BM_FirstAnswerTypeScriptSdk(benchmark::State& state, Era era) {
  auto argv = tsServer(era);
  if (argv.empty()) return state.SkipWithError("TypeScript SDK not installed (run the interop test once)");
  firstAnswer(state, argv, firstCall("list", era), {}, era);
}

// Real time is used because the work is done in another process, whose CPU time does not show in
// this one's. The pass count is fixed, as each pass is already 20000 calls.
BENCHMARK(BM_ToolCalls)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pings)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetGoals)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetGoalsOther)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolCallsOther)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolCallsTypeScriptSdk)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetGoalsModern)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolCallsTypeScriptSdkModern)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// The second argument becomes part of the benchmark's name, as in BM_FirstAnswer/Legacy, and the
// third is passed on as era.
BENCHMARK_CAPTURE(BM_FirstAnswer, Legacy, Era::Legacy)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstAnswer, Modern, Era::Modern)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstAnswerTypeScriptSdk, Legacy, Era::Legacy)
    ->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstAnswerTypeScriptSdk, Modern, Era::Modern)
    ->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
