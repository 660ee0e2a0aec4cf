#include "server/server.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "common/fd.h"
#include "record/parse.h"

namespace fodrik::server {

using namespace record;

namespace {

constexpr std::string_view kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// Runs calls on as few threads as keep the cores busy. Threads start on
// first use, one per core; a watcher adds more (up to the limit) only while
// calls wait and none has finished for a moment, which means the running ones
// are blocked rather than busy. Cheap calls thus never pay for thread switches
// and slow calls still run side by side. The queue is bounded by the number
// and size of waiting calls; beyond that submit() refuses instead of blocking,
// so the reader never stops. The state is shared so that the pool can be
// abandoned when the run fails and the process is about to exit.
class WorkerPool {
 public:
  WorkerPool(int maxWorkers, std::size_t maxQueued, std::size_t maxQueuedBytes) : q_(std::make_shared<Queue>()) {
    q_->maxThreads = std::max(1, maxWorkers);
    q_->coreThreads = std::min(q_->maxThreads, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    q_->maxQueued = std::max<std::size_t>(1, maxQueued);
    q_->maxQueuedBytes = maxQueuedBytes;
  }
  ~WorkerPool() { drain(); }

  // False when too many calls are waiting already; the task is then dropped.
  bool submit(std::function<void()> task, std::size_t bytes) {
    Queue& q = *q_;
    std::lock_guard lock(q.mu);
    if (!q.tasks.empty() && (q.tasks.size() >= q.maxQueued || q.queuedBytes + bytes > q.maxQueuedBytes)) return false;
    q.tasks.push_back({std::move(task), bytes});
    q.queuedBytes += bytes;
    if (q.idle > q.woken) {
      ++q.woken;
      q.work.notify_one();
    } else if (q.threads < q.coreThreads) {
      spawnLocked(q_);
    } else if (q.threads < q.maxThreads) {
      if (!q.watching) {
        q.watching = true;
        q.handles.emplace_back([q = q_] { watch(q); });
      } else if (q.watcherIdle) {
        q.watch.notify_one();
      }
    }
    return true;
  }

  // Runs everything queued, then stops the threads.
  void drain() {
    stop();
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(q_->mu);
        threads.swap(q_->handles);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

  // Lets running calls go on without waiting for them; queued ones still run.
  // Only for a run that failed: the process exits right after.
  void abandon() {
    stop();
    std::lock_guard lock(q_->mu);
    for (auto& t : q_->handles) t.detach();
    q_->handles.clear();
  }

 private:
  struct Task {
    std::function<void()> run;
    std::size_t bytes = 0;
  };
  struct Queue {
    std::mutex mu;
    std::condition_variable work, watch;
    std::deque<Task> tasks;
    std::vector<std::thread> handles;
    std::size_t maxQueued = 1, maxQueuedBytes = 0, queuedBytes = 0;
    int maxThreads = 1, coreThreads = 1;
    int threads = 0, idle = 0, woken = 0;
    std::uint64_t finished = 0;
    bool watching = false, watcherIdle = false, stopping = false;
  };

  static void spawnLocked(const std::shared_ptr<Queue>& q) {
    ++q->threads;
    q->handles.emplace_back([q] { work(*q); });
  }

  void stop() {
    {
      std::lock_guard lock(q_->mu);
      q_->stopping = true;
    }
    q_->work.notify_all();
    q_->watch.notify_all();
  }

  static void work(Queue& q) {
    std::unique_lock lock(q.mu);
    for (;;) {
      while (q.tasks.empty() && !q.stopping) {
        ++q.idle;
        q.work.wait(lock);
        --q.idle;
        if (q.woken > 0) --q.woken;
      }
      if (q.tasks.empty()) return;
      Task task = std::move(q.tasks.front());
      q.tasks.pop_front();
      q.queuedBytes -= task.bytes;
      lock.unlock();
      task.run();
      task.run = nullptr;  // the call's captures go before the thread counts as free
      lock.lock();
      ++q.finished;
    }
  }

  // How long queued calls may see no call finish before another thread starts.
  static constexpr auto kStall = std::chrono::milliseconds(2);

  static void watch(const std::shared_ptr<Queue>& qp) {
    Queue& q = *qp;
    std::unique_lock lock(q.mu);
    while (!q.stopping) {
      if (q.tasks.empty() || q.threads >= q.maxThreads) {
        q.watcherIdle = true;
        q.watch.wait(lock);
        q.watcherIdle = false;
        continue;
      }
      const auto before = q.finished;
      q.watch.wait_for(lock, kStall);
      if (!q.stopping && !q.tasks.empty() && q.finished == before && q.idle == 0 && q.threads < q.maxThreads)
        spawnLocked(qp);
    }
  }

  std::shared_ptr<Queue> q_;
};

// Writes whole messages, one at a time. The first failure is kept and every
// later write is skipped.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}

  void write(std::string message) {
    message.push_back('\n');
    std::lock_guard lock(mu_);
    if (failed_) return;
    if (int err = writeAll(fd_, message)) failed_ = Error{std::string("writing message: ") + std::strerror(err)};
  }

  std::optional<Error> failure() {
    std::lock_guard lock(mu_);
    return failed_;
  }

 private:
  int fd_;
  std::mutex mu_;
  std::optional<Error> failed_;
};

// The text that names a request id or progress token: whole numbers exactly
// (the unsigned test comes first, as the library counts those as integers too).
std::string idText(const Json& id) {
  if (id.is_number_unsigned()) return std::to_string(id.get<std::uint64_t>());
  if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
  return canonical(id);
}

// A request id as it goes back to the client: a number exactly as it was
// written, so that the client finds its answer whatever it parsed the id as.
std::string idReply(const Json& id, const record::Message& msg) {
  return id.is_number() && !msg.idText.empty() ? msg.idText : idText(id);
}

std::string resultMessage(std::string_view id, std::string_view resultText) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"result":)";
  out += resultText;
  out += '}';
  return out;
}

std::string errorMessage(std::string_view id, int code, std::string_view message) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  appendQuoted(out, message);
  out += "}}";
  return out;
}

// Reads newline-delimited messages from a descriptor.
class LineReader {
 public:
  LineReader(int fd, std::size_t maxLine) : fd_(fd), maxLine_(maxLine) {}

  // A line without its terminator, valid until the next call; nullopt at end
  // of input. A last line without a line break still counts.
  Result<std::optional<std::string_view>> next() {
    for (;;) {
      const char* base = buffer_.data();
      if (const void* nl = std::memchr(base + scanned_, '\n', buffer_.size() - scanned_)) {
        const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
        std::string_view line(base + start_, end - start_);
        start_ = scanned_ = end + 1;
        return std::optional<std::string_view>(line);
      }
      scanned_ = buffer_.size();
      if (eof_) {
        if (start_ == buffer_.size()) return std::optional<std::string_view>();
        std::string_view line(base + start_, buffer_.size() - start_);
        start_ = scanned_ = buffer_.size();
        return std::optional<std::string_view>(line);
      }
      // Only the unfinished line moves, once per read rather than once per
      // line.
      if (start_ > 0) {
        buffer_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
      }
      // The unfinished line now starts the buffer. Never read past one byte
      // beyond the cap: that byte is enough to know the line is too long.
      const std::size_t used = buffer_.size();
      if (used > maxLine_) return fail("reading message: line longer than " + sizeText(maxLine_));
      const std::size_t want = std::min(kChunk, maxLine_ + 1 - used);
      buffer_.resize(used + want);
      ssize_t n = ::read(fd_, buffer_.data() + used, want);
      buffer_.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(std::string("reading input: ") + std::strerror(errno));
      }
      if (n == 0) eof_ = true;
    }
  }

 private:
  static std::string sizeText(std::size_t bytes) {
    if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
  }

  static constexpr std::size_t kChunk = 65536;
  int fd_;
  std::size_t maxLine_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the next line begins
  std::size_t scanned_ = 0;  // no line break before this
  bool eof_ = false;
};

// Cancellation flags of the calls in flight, by the id's JSON text. An id sent
// again while its first call runs shares the flag; cancelling names one id.
class InFlight {
 public:
  std::shared_ptr<std::atomic<bool>> start(const std::string& key) {
    std::lock_guard lock(mu_);
    auto& slot = calls_[key];
    if (!slot.flag) slot.flag = std::make_shared<std::atomic<bool>>(false);
    ++slot.users;
    return slot.flag;
  }
  void finish(const std::string& key, const std::shared_ptr<const std::atomic<bool>>&) {
    std::lock_guard lock(mu_);
    if (auto it = calls_.find(key); it != calls_.end() && --it->second.users == 0) calls_.erase(it);
  }
  void cancel(const std::string& key) {
    std::lock_guard lock(mu_);
    if (auto it = calls_.find(key); it != calls_.end()) it->second.flag->store(true, std::memory_order_relaxed);
  }

 private:
  struct Slot {
    std::shared_ptr<std::atomic<bool>> flag;
    int users = 0;
  };
  std::mutex mu_;
  std::map<std::string, Slot, std::less<>> calls_;
};

// Progress goes out only when the request carried a progress token.
CallContext callContext(const std::shared_ptr<Writer>& writer, const Json& params,
                        std::shared_ptr<const std::atomic<bool>> cancelled) {
  CallContext::Reporter reporter;
  if (auto meta = params.find("_meta"); meta != params.end() && meta->is_object()) {
    if (auto token = meta->find("progressToken");
        token != meta->end() && (token->is_string() || token->is_number_integer() || token->is_number_unsigned())) {
      reporter = [writer, tokenText = idText(*token)](double done, double total, std::string_view message) {
        std::string out = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{)";
        if (!message.empty()) {
          out += R"("message":)";
          appendQuoted(out, message);
          out += ',';
        }
        out += R"("progress":)";
        appendNumber(out, done);
        out += R"(,"progressToken":)";
        out += tokenText;
        if (total > 0) {
          out += R"(,"total":)";
          appendNumber(out, total);
        }
        out += "}}";
        writer->write(std::move(out));
      };
    }
  }
  return CallContext(std::move(reporter), std::move(cancelled));
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

}  // namespace

std::string toolResultText(const CallOutcome& outcome) {
  std::string out = R"({"content":[{"type":"text","text":)";
  appendQuoted(out, outcome.text);
  out += "}]";
  if (outcome.kind == CallOutcome::Kind::ToolError) {
    out += R"(,"isError":true})";
  } else {
    out += R"(,"structuredContent":)";
    out += outcome.text;
    out += '}';
  }
  return out;
}

struct Server::Impl {
  Options options;
  std::vector<Tool> tools;
  std::map<std::string, std::size_t, std::less<>> byName;
  std::string listText;  // built once, after registration
};

Server::Server(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }
Server::~Server() = default;

Result<void> Server::addTool(Tool tool) {
  if (impl_->byName.contains(tool.name)) return fail("AddTool: tool " + quote(tool.name) + ": already registered");
  impl_->byName[tool.name] = impl_->tools.size();
  impl_->tools.push_back(std::move(tool));
  impl_->listText.clear();
  return {};
}

const std::vector<Tool>& Server::tools() const { return impl_->tools; }

void Server::retainTools(const std::function<bool(const std::string&)>& keep) {
  std::erase_if(impl_->tools, [&](const Tool& t) { return !keep(t.name); });
  impl_->byName.clear();
  for (std::size_t i = 0; i < impl_->tools.size(); ++i) impl_->byName[impl_->tools[i].name] = i;
  impl_->listText.clear();
}

Result<void> Server::run(int inFd, int outFd) {
  Impl& s = *impl_;
  if (s.listText.empty()) {
    // One page, sorted by name (the map's order is ascending bytes).
    Json list = Json::array();
    for (const auto& [name, index] : s.byName) {
      const Tool& t = s.tools[index];
      list.push_back({{"name", t.name},
                      {"description", t.description},
                      {"inputSchema", t.inputSchema},
                      {"outputSchema", t.outputSchema}});
    }
    s.listText = canonical(Json{{"tools", std::move(list)}});
  }

  // Calls may outlive a failed run, so they hold the writer themselves.
  auto writerPtr = std::make_shared<Writer>(outFd);
  Writer& writer = *writerPtr;
  LineReader reader(inFd, s.options.maxLineBytes);
  WorkerPool pool(s.options.workers, s.options.maxWaitingCalls, s.options.maxWaitingBytes);
  bool initialized = false;
  auto failRun = [&pool](Error e) -> Result<void> {
    pool.abandon();
    return std::unexpected(std::move(e));
  };

  // Requests still running, so "notifications/cancelled" can reach them.
  auto inFlight = std::make_shared<InFlight>();

  auto handleToolCall = [&s](Writer& writer, const std::shared_ptr<Writer>& writerPtr, const std::string& id,
                             Json params, const std::optional<Error>& argumentsError,
                             std::shared_ptr<const std::atomic<bool>> cancelled) {
    std::string reply;
    try {
      const auto name = params.find("name");
      if (!params.is_object() || name == params.end() || !name->is_string()) {
        reply = errorMessage(id, -32602, "invalid params: missing tool name");
      } else if (auto it = s.byName.find(name->get_ref<const std::string&>()); it == s.byName.end()) {
        reply = errorMessage(id, -32602, "unknown tool " + quote(name->get_ref<const std::string&>()));
      } else if (argumentsError) {
        reply = errorMessage(id, -32602, std::string(kInvalidArguments) + argumentsError->message);
      } else {
        Json arguments = Json::object();
        if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) arguments = std::move(*a);
        CallOutcome outcome = s.tools[it->second].call(arguments, callContext(writerPtr, params, std::move(cancelled)));
        reply = outcome.kind == CallOutcome::Kind::RpcError ? errorMessage(id, outcome.code, outcome.text)
                                                            : resultMessage(id, toolResultText(outcome));
      }
    } catch (const std::exception& e) {
      reply = errorMessage(id, -32603, std::string("internal error: ") + e.what());
    }
    writer.write(std::move(reply));
  };

  for (;;) {
    if (auto failed = writer.failure()) return failRun(*failed);
    auto line = reader.next();
    if (!line) return failRun(line.error());
    if (!*line) break;
    if (blank(**line)) continue;

    auto parsed = parseMessage(**line);
    if (!parsed) return failRun(wrap("reading message", parsed.error()));
    Json& msg = parsed->value;
    if (!msg.is_object() || msg.value("jsonrpc", Json()) != "2.0")
      return failRun(Error{"reading message: not a JSON-RPC 2.0 message"});
    const auto method = msg.find("method");
    const auto idIt = msg.find("id");
    // Out-of-range numbers are tolerated only where a tool call's arguments are read.
    const bool isToolCall = method != msg.end() && idIt != msg.end() && *method == "tools/call";
    if (parsed->argumentsError && !isToolCall) return failRun(wrap("reading message", *parsed->argumentsError));
    if (method == msg.end()) {
      // A response: this server never sends requests, so there is nothing to match.
      if (idIt == msg.end()) return failRun(Error{"reading message: neither a request nor a response"});
      continue;
    }
    if (!method->is_string()) return failRun(Error{"reading message: method is not a string"});
    const std::string& name = method->get_ref<const std::string&>();
    const bool isRequest = idIt != msg.end();
    if (isRequest && !(idIt->is_string() || idIt->is_number_integer() || idIt->is_number_unsigned() ||
                       idIt->is_number_float() || idIt->is_null()))
      return failRun(Error{"reading message: invalid id"});
    if (!isRequest) {
      // Notifications: a cancellation flags its call; initialized and any other are ignored.
      if (name == "notifications/cancelled") {
        if (auto p = msg.find("params"); p != msg.end() && p->is_object())
          if (auto rid = p->find("requestId"); rid != p->end()) inFlight->cancel(idText(*rid));
      }
      continue;
    }
    const std::string id = idReply(*idIt, *parsed);
    Json params = Json::object();
    if (auto p = msg.find("params"); p != msg.end()) params = std::move(*p);

    if (name == "initialize") {
      std::string version(kProtocolVersions[0]);
      if (params.is_object()) {
        if (auto v = params.find("protocolVersion"); v != params.end() && v->is_string()) {
          for (auto known : kProtocolVersions)
            if (*v == known) version = known;
        }
      }
      Json result = {{"protocolVersion", version},
                     {"capabilities", {{"logging", Json::object()}, {"tools", {{"listChanged", true}}}}},
                     {"serverInfo", {{"name", s.options.name}, {"version", s.options.version}}}};
      writer.write(resultMessage(id, canonical(result)));
      initialized = true;
      continue;
    }
    if (name == "ping") {
      writer.write(resultMessage(id, "{}"));
      continue;
    }
    if (!initialized) {
      writer.write(errorMessage(id, 0, "method " + quote(name) + " is invalid during session initialization"));
      continue;
    }
    if (name == "tools/list") {
      writer.write(resultMessage(id, s.listText));
    } else if (name == "logging/setLevel") {
      writer.write(resultMessage(id, "{}"));
    } else if (name == "tools/call") {
      auto key = idText(*idIt);
      auto cancelled = inFlight->start(key);
      const bool queued = pool.submit(
          [handleToolCall, writerPtr, inFlight, key, cancelled, id, params = std::move(params),
           argumentsError = std::move(parsed->argumentsError)]() mutable {
            handleToolCall(*writerPtr, writerPtr, id, std::move(params), argumentsError, cancelled);
            inFlight->finish(key, cancelled);
          },
          (*line)->size());
      if (!queued) {
        inFlight->finish(key, cancelled);
        writer.write(errorMessage(id, -32000, "server busy: too many calls waiting"));
      }
    } else {
      writer.write(errorMessage(id, -32601, "method not found"));
    }
  }
  pool.drain();
  if (auto failed = writer.failure()) return std::unexpected(*failed);
  return {};
}

}  // namespace fodrik::server
