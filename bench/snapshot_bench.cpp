// Opening an Apple Health snapshot beside parsing the export it was made
// from, and the real server's first Health answer in a fresh process, from
// a warm snapshot and from a parse. The export comes from
// FODRIK_HEALTH_EXPORT (made by gen_health_export.py); without it nothing
// runs. Snapshots go to a temporary HOME, removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "applehealth/reader/parser.h"
#include "applehealth/reader/snapshot.h"

namespace {

using namespace fodrik;
using Clock = std::chrono::steady_clock;

std::string exportPath() {
  const char* p = std::getenv("FODRIK_HEALTH_EXPORT");
  return p ? p : "";
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A temporary HOME for the whole run.
const std::string& home() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fodrik-snapshot-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

applehealth::ExportId idOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return applehealth::exportIdOf(st).value_or(applehealth::ExportId{});
}

// The parse, and the snapshot written from it, shared by the in-process benchmarks.
struct Made {
  std::string snapshot;
  double heldPerRecord = 0, filePerRecord = 0;
  std::size_t records = 0;
};

const Made& made(const std::string& path) {
  static const Made m = [&] {
    Made out;
    out.snapshot = applehealth::snapshotPath(home(), path);
    auto parsed = applehealth::ParseExport(path);
    if (!parsed) return out;
    if (auto w = applehealth::writeSnapshot(*parsed, idOf(path), home(), path); !w)
      std::fprintf(stderr, "%s\n", w.error().message.c_str());
    out.records = parsed->size();
    const auto n = static_cast<double>(std::max<std::size_t>(1, parsed->size()));
    out.heldPerRecord = static_cast<double>(parsed->heldBytes()) / n;
    out.filePerRecord = static_cast<double>(std::filesystem::file_size(out.snapshot)) / n;
    return out;
  }();
  return m;
}

void BM_Parse(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    auto d = applehealth::ParseExport(path);
    if (!d) return state.SkipWithError(d.error().message.c_str());
    benchmark::DoNotOptimize(d->size());
  }
  const auto& m = made(path);
  state.counters["records"] = static_cast<double>(m.records);
  state.counters["held_bytes_per_record"] = m.heldPerRecord;
}

// `verify`: the background check too, which reads every page of the file.
void BM_OpenSnapshot(benchmark::State& state, const std::string& path, bool verify) {
  const auto& m = made(path);
  const auto id = idOf(path);
  for (auto _ : state) {
    auto d = applehealth::openSnapshot(m.snapshot, id);
    if (!d) return state.SkipWithError(d.error().why.c_str());
    if (verify && !applehealth::verifySnapshot(*d)) return state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(d->size());
  }
  state.counters["snapshot_bytes_per_record"] = m.filePerRecord;
  state.counters["held_bytes_per_record"] = m.heldPerRecord;
}

// The real server over pipes, its stderr kept in a file.
class Server {
 public:
  Server(const std::string& healthHome, const std::string& exportFile, const std::string& log) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) return;
    // Built before fork: the child of a threaded process must not allocate.
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + healthHome, "FODRIK_TOKEN=bench",
                                 "APPLE_HEALTH_EXPORT_PATH=" + exportFile, "TZ=UTC"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = FODRIK_MCP_PATH;
    char* argv[] = {program.data(), nullptr};
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(err, 2);
      if (chdir(healthHome.c_str()) != 0) _exit(126);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Server() { stop(); }

  Clock::time_point started() const { return started_; }
  bool send(const std::string& line) {
    std::string data = line + "\n";
    return write(in_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  }
  // One whole answer line.
  bool readLine() {
    for (;;) {
      if (auto at = pending_.find('\n'); at != std::string::npos) {
        pending_.erase(0, at + 1);
        return true;
      }
      char buf[65536];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Closes its input and waits for it to exit; its peak memory in MB.
  double stop() {
    if (pid_ <= 0) return 0;
    close(in_);
    close(out_);
    rusage ru{};
    wait4(pid_, nullptr, 0, &ru);
    pid_ = -1;
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
  Clock::time_point started_;
};

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
constexpr const char* kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// Process start -> `initialize` answer, and process start -> first answer of
// `tool`. From the snapshot: a warm-up run leaves one first. From a parse:
// the snapshot directory is a plain file, so none is ever written or read.
void BM_FirstAnswer(benchmark::State& state, const std::string& path, const std::string& tool, bool snapshot) {
  signal(SIGPIPE, SIG_IGN);
  const std::string dir = home() + (snapshot ? "/warm-" : "/parse-") + tool;
  std::filesystem::create_directories(dir + "/.fodrik-mcp");
  if (!snapshot) std::ofstream(dir + "/.fodrik-mcp/health") << "not a directory";
  const std::string log = dir + "/server.log";
  const std::string call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":")" + tool +
                           R"(","arguments":{}}})";
  if (snapshot) {
    Server warm(dir, path, log);
    if (!warm.send(kInitialize) || !warm.readLine() || !warm.send(kInitialized) || !warm.send(call) || !warm.readLine())
      return state.SkipWithError("warm-up run failed");
  }  // exits once its snapshot is written
  double initMs = 0, firstMs = 0, peakMB = 0;
  for (auto _ : state) {
    Server s(dir, path, log);
    if (!s.send(kInitialize) || !s.readLine()) return state.SkipWithError("no initialize answer");
    const auto init = Clock::now();
    if (!s.send(kInitialized) || !s.send(call) || !s.readLine()) return state.SkipWithError("no tool answer");
    const auto first = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(first - s.started()).count());
    initMs += ms(init - s.started());
    firstMs += ms(first - s.started());
    peakMB = std::max(peakMB, s.stop());
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["init_ms"] = initMs / n;
  state.counters["first_answer_ms"] = firstMs / n;
  state.counters["first_over_init"] = initMs > 0 ? firstMs / initMs : 0;
  state.counters["peak_rss_MB"] = peakMB;
  // The run is worth nothing if the snapshot was not what answered.
  std::ifstream in(log);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  if (snapshot && text.find("Using Apple Health snapshot") == std::string::npos)
    state.SkipWithError("the server did not use the snapshot");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string path = exportPath();
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || st.st_size == 0) {
    std::fprintf(stderr, "snapshot_bench: set FODRIK_HEALTH_EXPORT to an export file; skipped\n");
    return 0;
  }
  benchmark::RegisterBenchmark("Snapshot/Parse", BM_Parse, path)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Snapshot/Open", BM_OpenSnapshot, path, false)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Snapshot/OpenAndVerify", BM_OpenSnapshot, path, true)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (const std::string tool : {"get_body_composition", "get_health_dashboard"}) {
    benchmark::RegisterBenchmark(("FirstAnswer/FromSnapshot/" + tool).c_str(), BM_FirstAnswer, path, tool, true)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10)
        ->UseManualTime();
  }
  benchmark::RegisterBenchmark("FirstAnswer/FromParse/get_body_composition", BM_FirstAnswer, path,
                               std::string("get_body_composition"), false)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2)
      ->UseManualTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(home(), ec);
  return 0;
}
