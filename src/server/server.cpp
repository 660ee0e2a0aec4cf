#include "server/server.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "common/fd.h"

namespace fodrik::server {

using namespace record;

namespace {

constexpr std::string_view kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// A fixed set of threads taking calls from a bounded queue; submit() blocks
// while the queue is full so a flood of calls pauses reading instead of
// growing memory without limit. The queue lives in shared state so that the
// pool can be abandoned when the run fails and the process is about to exit.
class WorkerPool {
 public:
  WorkerPool(int workers, int capacity) : q_(std::make_shared<Queue>()) {
    q_->capacity = static_cast<std::size_t>(std::max(1, capacity));
    for (int i = 0; i < std::max(1, workers); ++i) threads_.emplace_back([q = q_] { work(*q); });
  }
  ~WorkerPool() { drain(); }

  void submit(std::function<void()> task) {
    std::unique_lock lock(q_->mu);
    q_->notFull.wait(lock, [&] { return q_->tasks.size() < q_->capacity; });
    q_->tasks.push_back(std::move(task));
    q_->notEmpty.notify_one();
  }

  // Runs everything queued, then stops the threads.
  void drain() {
    stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  // Lets running calls go on without waiting for them; queued ones still run.
  // Only for a run that failed: the process exits right after.
  void abandon() {
    stop();
    for (auto& t : threads_) t.detach();
    threads_.clear();
  }

 private:
  struct Queue {
    std::mutex mu;
    std::condition_variable notEmpty, notFull;
    std::deque<std::function<void()>> tasks;
    std::size_t capacity = 1;
    bool stopping = false;
  };

  void stop() {
    {
      std::lock_guard lock(q_->mu);
      q_->stopping = true;
    }
    q_->notEmpty.notify_all();
  }

  static void work(Queue& q) {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(q.mu);
        q.notEmpty.wait(lock, [&] { return q.stopping || !q.tasks.empty(); });
        if (q.tasks.empty()) return;
        task = std::move(q.tasks.front());
        q.tasks.pop_front();
        q.notFull.notify_one();
      }
      task();
    }
  }

  std::shared_ptr<Queue> q_;
  std::vector<std::thread> threads_;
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

std::string idText(const Json& id) {
  // Ids are echoed exactly: integers stay integers.
  if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
  if (id.is_number_unsigned()) return std::to_string(id.get<std::uint64_t>());
  return canonical(id);
}

std::string resultMessage(const Json& id, std::string_view resultText) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += idText(id);
  out += R"(,"result":)";
  out += resultText;
  out += '}';
  return out;
}

std::string errorMessage(const Json& id, int code, std::string_view message) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += idText(id);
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
  explicit LineReader(int fd) : fd_(fd) {}

  // A line without its terminator; nullopt at end of input. A last line
  // without a line break still counts.
  Result<std::optional<std::string>> next() {
    for (;;) {
      if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        return std::optional<std::string>(std::move(line));
      }
      scanned_ = buffer_.size();
      if (eof_) {
        if (buffer_.empty()) return std::optional<std::string>();
        std::string line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        return std::optional<std::string>(std::move(line));
      }
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(std::string("reading input: ") + std::strerror(errno));
      }
      if (n == 0) eof_ = true;
      else buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;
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
  LineReader reader(inFd);
  WorkerPool pool(s.options.workers, s.options.queueCapacity);
  bool initialized = false;
  auto failRun = [&pool](Error e) -> Result<void> {
    pool.abandon();
    return std::unexpected(std::move(e));
  };

  // Requests still running, so "notifications/cancelled" can reach them.
  auto inFlight = std::make_shared<InFlight>();

  auto handleToolCall = [&s](Writer& writer, const std::shared_ptr<Writer>& writerPtr, Json id, Json params,
                             std::shared_ptr<const std::atomic<bool>> cancelled) {
    std::string reply;
    try {
      const auto name = params.find("name");
      if (!params.is_object() || name == params.end() || !name->is_string()) {
        reply = errorMessage(id, -32602, "invalid params: missing tool name");
      } else if (auto it = s.byName.find(name->get_ref<const std::string&>()); it == s.byName.end()) {
        reply = errorMessage(id, -32602, "unknown tool " + quote(name->get_ref<const std::string&>()));
      } else {
        Json arguments = Json::object();
        if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) arguments = *a;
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

    Json msg;
    try {
      msg = Json::parse(**line);
    } catch (const Json::parse_error& e) {
      std::string what = e.what();
      if (auto p = what.find("] "); p != std::string::npos) what.erase(0, p + 2);
      return failRun(Error{"reading message: " + what});
    }
    if (!msg.is_object() || msg.value("jsonrpc", Json()) != "2.0")
      return failRun(Error{"reading message: not a JSON-RPC 2.0 message"});
    const auto method = msg.find("method");
    const auto idIt = msg.find("id");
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
    const Json id = *idIt;
    Json params = msg.value("params", Json::object());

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
      auto key = idText(id);
      auto cancelled = inFlight->start(key);
      pool.submit([handleToolCall, writerPtr, inFlight, key = std::move(key), cancelled = std::move(cancelled), id,
                   params = std::move(params)]() mutable {
        handleToolCall(*writerPtr, writerPtr, std::move(id), std::move(params), cancelled);
        inFlight->finish(key, cancelled);
      });
    } else {
      writer.write(errorMessage(id, -32601, "method not found"));
    }
  }
  pool.drain();
  if (auto failed = writer.failure()) return std::unexpected(*failed);
  return {};
}

}  // namespace fodrik::server
