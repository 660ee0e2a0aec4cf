#include "server/dispatch.h"

#include "server/message.h"
#include "server/transport.h"
#include "server/worker_pool.h"

namespace fodrik::server {

using namespace record;

namespace {

constexpr std::string_view kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// ---- The method table ----

// A message as its method sees it.
struct Incoming {
  const std::string& method;
  const Json* id;       // the request id; null for a notification
  std::string replyId;  // the id as it goes back
  Json params;          // {} when absent
  std::optional<Error> argumentsError;
  std::size_t bytes;  // the line's length, counted against the waiting-call budget
};

enum class MessageKind { Request, Notification };
// Whether a method may come before initialize; a request that may not is
// answered with error 0 until then.
enum class Allowed { Always, AfterInitialize };
// What a number beyond double range in the message does: only a tool call's
// arguments may hold one, and the call is then refused as a bad argument;
// anywhere else the line is unreadable and the run ends.
enum class OutOfRange { EndsRun, InvalidParams };

struct Method {
  std::string_view name;
  MessageKind kind;
  Allowed allowed;
  OutOfRange outOfRange;
  void (*handle)(Session&, Incoming&);
};

using enum MessageKind;
using enum Allowed;
using enum OutOfRange;

void initialize(Session&, Incoming&);
void ping(Session&, Incoming&);
void listTools(Session&, Incoming&);
void callTool(Session&, Incoming&);
void setLogLevel(Session&, Incoming&);
void cancel(Session&, Incoming&);
void ignore(Session&, Incoming&);
void methodNotFound(Session&, Incoming&);

// Every method the server knows. Any other request is refused before
// initialize and not found after; any other notification is ignored.
constexpr Method kMethods[] = {
    // method                      kind          allowed          out-of-range   handler
    {"initialize",                 Request,      Always,          EndsRun,       initialize},
    {"ping",                       Request,      Always,          EndsRun,       ping},
    {"tools/list",                 Request,      AfterInitialize, EndsRun,       listTools},
    {"tools/call",                 Request,      AfterInitialize, InvalidParams, callTool},
    {"logging/setLevel",           Request,      AfterInitialize, EndsRun,       setLogLevel},
    {"notifications/cancelled",    Notification, Always,          EndsRun,       cancel},
    {"notifications/initialized",  Notification, Always,          EndsRun,       ignore},
};
constexpr Method kOtherRequest{"", Request, AfterInitialize, EndsRun, methodNotFound};
constexpr Method kOtherNotification{"", Notification, Always, EndsRun, ignore};

const Method& lookup(std::string_view name, MessageKind kind) {
  for (const Method& m : kMethods)
    if (m.kind == kind && m.name == name) return m;
  return kind == Request ? kOtherRequest : kOtherNotification;
}

// ---- JSON-RPC framing ----

bool validId(const Json& id) {
  return id.is_string() || id.is_number_integer() || id.is_number_unsigned() || id.is_number_float() || id.is_null();
}

// The start of a result message, with room for `body` more bytes and the
// line break the writer adds, so the answer is built in place.
std::string resultHead(std::string_view id, std::size_t body) {
  static constexpr std::string_view kHead = R"({"jsonrpc":"2.0","id":)", kResult = R"(,"result":)";
  std::string out;
  out.reserve(kHead.size() + id.size() + kResult.size() + body + 2);
  out += kHead;
  out += id;
  out += kResult;
  return out;
}

std::string resultMessage(std::string_view id, std::string_view resultText) {
  std::string out = resultHead(id, resultText.size());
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

// Runs one tools/call on a worker and writes its answer.
void runToolCall(const Catalogue& catalogue, const std::shared_ptr<Writer>& writer, const std::string& id,
                 Json params, const std::optional<Error>& argumentsError,
                 std::shared_ptr<const std::atomic<bool>> cancelled) {
  std::string reply;
  try {
    const auto name = params.find("name");
    if (!params.is_object() || name == params.end() || !name->is_string()) {
      reply = errorMessage(id, -32602, "invalid params: missing tool name");
    } else if (auto it = catalogue.byName.find(name->get_ref<const std::string&>()); it == catalogue.byName.end()) {
      reply = errorMessage(id, -32602, "unknown tool " + quote(name->get_ref<const std::string&>()));
    } else if (argumentsError) {
      reply = errorMessage(id, -32602, std::string(kInvalidArguments) + argumentsError->message);
    } else {
      Json arguments = Json::object();
      if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) arguments = std::move(*a);
      CallOutcome outcome =
          catalogue.tools[it->second].call(arguments, callContext(writer, params, std::move(cancelled)));
      if (outcome.status == CallOutcome::Status::RpcError) {
        reply = errorMessage(id, outcome.code, outcome.text);
      } else {
        // The text goes in twice, once quoted: room for that, and escapes.
        reply = resultHead(id, 2 * outcome.text.size() + outcome.text.size() / 8 + 96);
        appendToolResult(reply, outcome);
        reply += '}';
      }
    }
  } catch (const std::exception& e) {
    reply = errorMessage(id, -32603, std::string("internal error: ") + e.what());
  }
  writer->write(std::move(reply));
}

// ---- One function per method ----

void initialize(Session& s, Incoming& in) {
  std::string version(kProtocolVersions[0]);
  if (in.params.is_object()) {
    if (auto v = in.params.find("protocolVersion"); v != in.params.end() && v->is_string()) {
      for (auto known : kProtocolVersions)
        if (*v == known) version = known;
    }
  }
  Json result = {{"protocolVersion", version},
                 {"capabilities", {{"logging", Json::object()}, {"tools", {{"listChanged", true}}}}},
                 {"serverInfo", {{"name", s.options.name}, {"version", s.options.version}}}};
  s.writer->write(resultMessage(in.replyId, canonical(result)));
  s.initialized = true;
}

void ping(Session& s, Incoming& in) { s.writer->write(resultMessage(in.replyId, "{}")); }

void listTools(Session& s, Incoming& in) { s.writer->write(resultMessage(in.replyId, s.catalogue.listText)); }

void setLogLevel(Session& s, Incoming& in) { s.writer->write(resultMessage(in.replyId, "{}")); }

// Queued for a worker, so the reader goes on at once.
void callTool(Session& s, Incoming& in) {
  auto key = idText(*in.id);
  auto cancelled = s.inFlight->start(key);
  const bool queued = s.pool.submit(
      [&catalogue = s.catalogue, writer = s.writer, inFlight = s.inFlight, key, cancelled, id = in.replyId,
       params = std::move(in.params), argumentsError = std::move(in.argumentsError)]() mutable {
        runToolCall(catalogue, writer, id, std::move(params), argumentsError, cancelled);
        inFlight->finish(key);
      },
      in.bytes);
  if (!queued) {
    s.inFlight->finish(key);
    s.writer->write(errorMessage(in.replyId, -32000, "server busy: too many calls waiting"));
  }
}

void methodNotFound(Session& s, Incoming& in) {
  s.writer->write(errorMessage(in.replyId, -32601, "method not found"));
}

void cancel(Session& s, Incoming& in) {
  if (!in.params.is_object()) return;
  if (auto rid = in.params.find("requestId"); rid != in.params.end()) s.inFlight->cancel(idText(*rid));
}

void ignore(Session&, Incoming&) {}

// A notification refused this way goes unanswered.
void refuseBeforeInitialize(Session& s, Incoming& in) {
  if (in.id)
    s.writer->write(
        errorMessage(in.replyId, 0, "method " + quote(in.method) + " is invalid during session initialization"));
}

}  // namespace

void appendToolResult(std::string& out, const CallOutcome& outcome) {
  out += R"({"content":[{"type":"text","text":)";
  appendQuoted(out, outcome.text);
  out += "}]";
  if (outcome.status == CallOutcome::Status::ToolError) {
    out += R"(,"isError":true})";
  } else {
    out += R"(,"structuredContent":)";
    out += outcome.text;
    out += '}';
  }
}

std::string toolResultText(const CallOutcome& outcome) {
  std::string out;
  appendToolResult(out, outcome);
  return out;
}

std::string toolListText(const Catalogue& catalogue) {
  Json list = Json::array();
  for (const auto& [name, index] : catalogue.byName) {  // the map's order is ascending bytes
    const Tool& t = catalogue.tools[index];
    list.push_back({{"name", t.name},
                    {"description", t.description},
                    {"inputSchema", t.inputSchema},
                    {"outputSchema", t.outputSchema}});
  }
  return canonical(Json{{"tools", std::move(list)}});
}

std::shared_ptr<std::atomic<bool>> InFlight::start(const std::string& key) {
  std::lock_guard lock(mu_);
  auto& slot = calls_[key];
  if (!slot.flag) slot.flag = std::make_shared<std::atomic<bool>>(false);
  ++slot.users;
  return slot.flag;
}

void InFlight::finish(const std::string& key) {
  std::lock_guard lock(mu_);
  if (auto it = calls_.find(key); it != calls_.end() && --it->second.users == 0) calls_.erase(it);
}

void InFlight::cancel(const std::string& key) {
  std::lock_guard lock(mu_);
  if (auto it = calls_.find(key); it != calls_.end()) it->second.flag->store(true, std::memory_order_relaxed);
}

Result<void> dispatch(Session& s, std::string_view line) {
  auto parsed = parseMessage(line);
  if (!parsed) return fail("reading message", parsed.error());
  Json& msg = parsed->value;
  if (!msg.is_object() || msg.value("jsonrpc", Json()) != "2.0")
    return fail("reading message: not a JSON-RPC 2.0 message");
  const auto method = msg.find("method");
  const auto id = msg.find("id");
  const bool named = method != msg.end() && method->is_string();
  const Method* m = named ? &lookup(method->get_ref<const std::string&>(), id != msg.end() ? Request : Notification)
                          : nullptr;
  if (parsed->argumentsError && !(m && m->outOfRange == InvalidParams))
    return fail("reading message", *parsed->argumentsError);
  if (method == msg.end()) {
    // A response: this server never sends requests, so there is nothing to match.
    if (id == msg.end()) return fail("reading message: neither a request nor a response");
    return {};
  }
  if (!named) return fail("reading message: method is not a string");
  if (m->kind == Request && !validId(*id)) return fail("reading message: invalid id");

  Incoming in{method->get_ref<const std::string&>(), nullptr, {}, Json::object(), std::move(parsed->argumentsError),
              line.size()};
  if (auto p = msg.find("params"); p != msg.end()) in.params = std::move(*p);
  if (m->kind == Request) {
    in.id = &*id;
    in.replyId = idReply(*id, *parsed);
  }
  if (m->allowed == AfterInitialize && !s.initialized) refuseBeforeInitialize(s, in);
  else m->handle(s, in);
  return {};
}

}  // namespace fodrik::server
