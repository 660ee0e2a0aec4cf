// Loading an Apple Health export and answering every Apple Health tool on it.
// The export comes from FODRIK_HEALTH_EXPORT (made by gen_health_export.py);
// without it nothing runs. Load throughput is measured beside a plain read of
// the file and an XML pass with no handlers, in the same run. With
// FODRIK_HEALTH_EXPORT_ZIP naming an export.zip of the same document, its load
// is measured too, beside the inflaters alone over its entry; every load's
// bytes are the document's, so throughputs compare directly.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "applehealth/client.h"
#include "applehealth/reader/parser.h"
#include "applehealth/reader/scanner.h"
#include "applehealth/reader/zip_entry.h"
#include "handlers/handlers.h"
#include "main/tools.h"
#include "server/server.h"

namespace {

using namespace fodrik;

constexpr int kBlock = 1 << 20;

std::string exportPath() {
  const char* p = std::getenv("FODRIK_HEALTH_EXPORT");
  return p ? p : "";
}

std::string zipPath() {
  const char* p = std::getenv("FODRIK_HEALTH_EXPORT_ZIP");
  return p ? p : "";
}

std::int64_t fileSize(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

double peakRssMB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// cat FILE > /dev/null
void BM_ReadFile(benchmark::State& state, const std::string& path) {
  std::vector<char> buf(kBlock);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) benchmark::DoNotOptimize(buf.data());
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * fileSize(path));
}

// The XML reader alone: the floor any loader built on it can reach.
void BM_ExpatNoHandlers(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreate("UTF-8");
    const int fd = ::open(path.c_str(), O_RDONLY);
    for (;;) {
      void* buf = XML_GetBuffer(p, kBlock);
      const ssize_t n = ::read(fd, buf, kBlock);
      if (XML_ParseBuffer(p, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
        state.SkipWithError(XML_ErrorString(XML_GetErrorCode(p)));
        break;
      }
      if (n == 0) break;
    }
    ::close(fd);
    XML_ParserFree(p);
  }
  state.SetBytesProcessed(state.iterations() * fileSize(path));
}

using Loader = fodrik::Result<applehealth::HealthData> (*)(const std::string&, const applehealth::ReadProgress&,
                                                            std::stop_token, applehealth::Keep);

// What the insights tools have a load keep: every type and the workouts.
constexpr applehealth::Keep kKeepAll{.allTypes = true, .workouts = true};

// The document's bytes: the plain file's size, or the zipped entry's.
void BM_Load(benchmark::State& state, const std::string& path, Loader load, std::int64_t bytes,
             applehealth::Keep keep) {
  std::size_t held = 0, kept = 0, read = 0;
  for (auto _ : state) {
    auto data = load(path, {}, {}, keep);
    if (!data) {
      state.SkipWithError(data.error().message.c_str());
      return;
    }
    held = data->heldBytes(), kept = data->size(), read = data->recordsRead();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["records_read"] = static_cast<double>(read);
  state.counters["records_kept"] = static_cast<double>(kept);
  state.counters["held_MB"] = static_cast<double>(held) / 1e6;
  state.counters["bytes_per_kept_record"] = kept ? static_cast<double>(held) / static_cast<double>(kept) : 0;
  state.counters["bytes_per_record_read"] = read ? static_cast<double>(held) / static_cast<double>(read) : 0;
  state.counters["peak_rss_MB"] = peakRssMB();
}

// The scanner alone, so a silent fall back to expat cannot pass for its speed.
// `parts` 0 reads in parallel as the loader does; 1 shows one thread's speed.
void BM_Scan(benchmark::State& state, const std::string& path, unsigned parts) {
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    applehealth::ScanOptions options;
    options.parts = parts;
    auto data = applehealth::ScanExport(fd, static_cast<std::uint64_t>(fileSize(path)), options);
    ::close(fd);
    if (!data) {
      state.SkipWithError(("declined: " + data.error().reason).c_str());
      return;
    }
    benchmark::DoNotOptimize(data->size());
  }
  state.SetBytesProcessed(state.iterations() * fileSize(path));
}

// The export entry's raw deflate stream, as libzip hands it out.
struct RawEntry {
  zip_t* archive = nullptr;
  zip_file_t* file = nullptr;
  std::int64_t size = 0;
  explicit RawEntry(const std::string& path) {
    archive = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
    if (!archive) return;
    const zip_int64_t i = zip_name_locate(archive, std::string(applehealth::zip::kEntryName).c_str(), 0);
    zip_stat_t st;
    if (i < 0 || zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) return;
    size = static_cast<std::int64_t>(st.size);
    file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
  }
  ~RawEntry() {
    if (file) zip_fclose(file);
    if (archive) zip_discard(archive);
  }
};

std::int64_t entrySize(const std::string& path) { return RawEntry(path).size; }

// zlib's inflate alone over the entry, into a buffer thrown away: the
// reference the zip load is held to.
void BM_ZlibInflate(benchmark::State& state, const std::string& path) {
  std::vector<unsigned char> in(std::size_t{256} << 10), out(kBlock);
  for (auto _ : state) {
    RawEntry entry(path);
    if (!entry.file) {
      state.SkipWithError("no export entry");
      return;
    }
    z_stream z{};
    inflateInit2(&z, -15);
    int r = Z_OK;
    while (r != Z_STREAM_END) {
      const zip_int64_t n = zip_fread(entry.file, in.data(), in.size());
      if (n <= 0) break;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        r = inflate(&z, Z_NO_FLUSH);
        benchmark::DoNotOptimize(out.data());
      } while (r == Z_OK && z.avail_out == 0);
      if (r != Z_OK && r != Z_STREAM_END) break;
    }
    inflateEnd(&z);
    if (r != Z_STREAM_END) {
      state.SkipWithError("inflate failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * entrySize(path));
}

// The loader's own inflater alone: ISA-L on its thread, the blocks taken in
// order and the CRC checked, with nothing reading them.
void BM_EntryStream(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto archive = applehealth::zip::Archive::open(fd);
    ::close(fd);
    if (!archive) {
      state.SkipWithError(archive.error().message.c_str());
      return;
    }
    auto stream = archive->read();
    if (!stream || !(*stream)->readToEnd()) {
      state.SkipWithError("reading the entry failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * entrySize(path));
}

// The tools as a client calls them, framing included, on a loaded export.
struct Loaded {
  handlers::Handler handler;
  std::unique_ptr<server::Server> server;
};

Loaded* loaded(const std::string& path) {
  static std::unique_ptr<Loaded> l = [&] {
    auto out = std::make_unique<Loaded>();
    // No snapshot directory: the benchmark leaves nothing in the home directory.
    out->handler.appleHealth = std::make_shared<applehealth::Client>(path, std::chrono::hours(24), Clock{});
    // Every tool answers from the one document, the insights tools too.
    out->handler.appleHealth->SetKeep(kKeepAll);
    if (auto r = out->handler.appleHealth->refresh(); !r) std::fprintf(stderr, "%s\n", r.error().message.c_str());
    out->server = std::make_unique<server::Server>(server::Options{.name = "bench", .version = "0"});
    (void)app::registerTools(*out->server, out->handler);
    return out;
  }();
  return l.get();
}

void BM_Tool(benchmark::State& state, const std::string& path, const std::string& name, const std::string& args) {
  const auto* l = loaded(path);
  const server::Tool* tool = nullptr;
  for (const auto& t : l->server->tools())
    if (t.name == name) tool = &t;
  const auto json = record::Json::parse(args);
  for (auto _ : state) {
    auto out = tool->call(json, server::CallContext{});
    if (out.status != server::CallOutcome::Status::Result) {
      state.SkipWithError(out.text.c_str());
      return;
    }
    benchmark::DoNotOptimize(out.text.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string path = exportPath();
  if (path.empty() || fileSize(path) == 0) {
    std::fprintf(stderr, "applehealth_bench: set FODRIK_HEALTH_EXPORT to an export file; skipped\n");
    return 0;
  }
  // The load comes first so its peak memory is not mixed with a loaded export.
  // A few rounds of the fast loads; the expat ones take a minute each.
  benchmark::RegisterBenchmark("Load/ParseExport", BM_Load, path, &applehealth::ParseExport, fileSize(path),
                               applehealth::Keep{})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime();
  // The same file kept whole, as the insights tools have it.
  benchmark::RegisterBenchmark("Load/ParseExportInsights", BM_Load, path, &applehealth::ParseExport, fileSize(path),
                               kKeepAll)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime();
  if (const std::string zipped = zipPath(); !zipped.empty()) {
    benchmark::RegisterBenchmark("Load/ParseExportZip", BM_Load, zipped, &applehealth::ParseExport, entrySize(zipped),
                                 applehealth::Keep{})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Load/ZipEntryStream", BM_EntryStream, zipped)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Load/ZlibInflateEntry", BM_ZlibInflate, zipped)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("Load/ScanOnly", BM_Scan, path, 0u)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Load/ScanOnePart", BM_Scan, path, 1u)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime();
  // The loader built on expat alone, the reference reader.
  benchmark::RegisterBenchmark("Load/ExpatLoader", BM_Load, path, &applehealth::ParseExportWithExpat, fileSize(path),
                               applehealth::Keep{})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Load/ExpatNoHandlers", BM_ExpatNoHandlers, path)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Load/ReadFile", BM_ReadFile, path)->Unit(benchmark::kMillisecond)->UseRealTime();
  for (const char* name :
       {"get_body_composition", "get_body_composition_history", "get_body_composition_trend", "get_vitals",
        "get_vitals_history", "get_heart_rate_trend", "get_blood_pressure_history", "get_vo2max_trend",
        "get_sleep_history", "get_activity_history", "get_mobility_history", "get_daylight_history",
        "get_health_dashboard"})
    benchmark::RegisterBenchmark((std::string("Tool/") + name).c_str(), BM_Tool, path, std::string(name),
                                 std::string("{}"))
        ->Unit(benchmark::kMillisecond);
  // The insights tools, with the arguments that touch the most records.
  const std::pair<const char*, const char*> insights[] = {
      {"list_health_metrics", "{}"},
      {"get_health_metric", R"({"metric":"heart_rate"})"},
      {"get_health_metric", R"({"metric":"heart_rate","days":365,"period":"week"})"},
      {"get_health_metric", R"({"metric":"step_count","days":365,"period":"week"})"},
      {"get_workouts", "{}"},
      {"get_workouts", R"({"days":365,"type":"run"})"},
  };
  for (const auto& [name, args] : insights)
    benchmark::RegisterBenchmark((std::string("Tool/") + name + " " + args).c_str(), BM_Tool, path, std::string(name),
                                 std::string(args))
        ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
