#include "server/dispatch.h"

#include <algorithm>

#include "server/message.h"
#include "server/transport.h"
#include "server/worker_pool.h"

namespace fodrik::server {

using namespace record;

namespace {

// The handshake era's versions, latest first: initialize agrees on the
// client's when it is one of these, else on the first.
constexpr std::string_view kLegacyVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
// The stateless era's: a request that names another is refused.
constexpr std::string_view kModernVersion = "2026-07-28";
// Named in a refusal of a version, so a client can fall back to either era.
constexpr std::string_view kSupportedText = R"(["2026-07-28","2025-11-25"])";

constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kServerInfoKey = "io.modelcontextprotocol/serverInfo";
// How long a client may keep a list: the lists never change while the
// process runs, but the settings of the next run may choose other tools.
constexpr std::string_view kCacheHints = R"("cacheScope":"private","ttlMs":3600000)";
// A resource is read afresh: the status it shows changes as the run goes on.
constexpr std::string_view kReadAgain = R"("cacheScope":"private","ttlMs":0)";

constexpr std::string_view kLogLevels[] = {"debug", "info", "notice", "warning", "error", "critical", "alert",
                                           "emergency"};

// ---- The method table ----

// How an answer is shaped for the client that asked.
struct Dialect {
  bool modern = false;
  std::string_view version;  // the legacy version agreed on; empty before initialize
};

// A message as its method sees it.
struct Incoming {
  const std::string& method;
  const Json* id;       // the request id; null for a notification
  std::string replyId;  // the id as it goes back
  Json params;          // {} when absent
  std::optional<Error> argumentsError;
  std::size_t bytes;  // the line's length, counted against the waiting-call budget
  Dialect dialect;
};

enum class MessageKind { Request, Notification };
// Which era serves a method. Handshake is initialize, which chooses the
// legacy era and is refused once requests chose the other; Discovery is
// answered in any state and chooses nothing.
enum class Eras { Legacy, Modern, Both, Handshake, Discovery };
// Whether a legacy client may call a method before initialize; a request that
// may not is answered with error 0 until then.
enum class Allowed { Always, AfterInitialize };
// What a number beyond double range in the message does: only a tool call's
// arguments may hold one, and the call is then refused as a bad argument;
// anywhere else the line is unreadable.
enum class OutOfRange { Unreadable, InvalidParams };

struct Method {
  std::string_view name;
  MessageKind kind;
  Eras eras;
  Allowed allowed;
  OutOfRange outOfRange;
  void (*handle)(Session&, Incoming&);
};

using enum MessageKind;
using enum Eras;
using enum Allowed;
using enum OutOfRange;

void initialize(Session&, Incoming&);
void discover(Session&, Incoming&);
void ping(Session&, Incoming&);
void listTools(Session&, Incoming&);
void callTool(Session&, Incoming&);
void setLogLevel(Session&, Incoming&);
void listen(Session&, Incoming&);
void listPrompts(Session&, Incoming&);
void getPrompt(Session&, Incoming&);
void listResources(Session&, Incoming&);
void listResourceTemplates(Session&, Incoming&);
void readResource(Session&, Incoming&);
void cancel(Session&, Incoming&);
void ignore(Session&, Incoming&);
void methodNotFound(Session&, Incoming&);

// Every method the server knows. Any other request is refused before
// initialize and not found after; any other notification is ignored.
constexpr Method kMethods[] = {
    // method                      kind          eras        allowed          out-of-range   handler
    {"initialize",                 Request,      Handshake,  Always,          Unreadable,    initialize},
    {"server/discover",            Request,      Discovery,  Always,          Unreadable,    discover},
    {"ping",                       Request,      Legacy,     Always,          Unreadable,    ping},
    {"tools/list",                 Request,      Both,       AfterInitialize, Unreadable,    listTools},
    {"tools/call",                 Request,      Both,       AfterInitialize, InvalidParams, callTool},
    {"logging/setLevel",           Request,      Legacy,     AfterInitialize, Unreadable,    setLogLevel},
    {"subscriptions/listen",       Request,      Modern,     AfterInitialize, Unreadable,    listen},
    {"prompts/list",               Request,      Both,       AfterInitialize, Unreadable,    listPrompts},
    {"prompts/get",                Request,      Both,       AfterInitialize, Unreadable,    getPrompt},
    {"resources/list",             Request,      Both,       AfterInitialize, Unreadable,    listResources},
    {"resources/templates/list",   Request,      Both,       AfterInitialize, Unreadable,    listResourceTemplates},
    {"resources/read",             Request,      Both,       AfterInitialize, Unreadable,    readResource},
    {"notifications/cancelled",    Notification, Both,       Always,          Unreadable,    cancel},
    {"notifications/initialized",  Notification, Legacy,     Always,          Unreadable,    ignore},
};
constexpr Method kOtherRequest{"", Request, Both, AfterInitialize, Unreadable, methodNotFound};
constexpr Method kOtherNotification{"", Notification, Both, Always, Unreadable, ignore};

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

// `data`, when given, is JSON text.
std::string errorMessage(std::string_view id, int code, std::string_view message, std::string_view data = {}) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  appendQuoted(out, message);
  if (!data.empty()) {
    out += R"(,"data":)";
    out += data;
  }
  out += "}}";
  return out;
}

// Adds what every result of the stateless era carries to the result object
// `result` ends with: the result type and who answered, and for a list the
// cache hints.
void StampModern(std::string& result, const Options& options, std::string_view cacheHints) {
  result.pop_back();  // the object's closing brace
  if (!result.ends_with('{')) result += ',';
  result += R"("_meta":{")";
  result += kServerInfoKey;
  result += R"(":{"name":)";
  appendQuoted(result, options.name);
  result += R"(,"version":)";
  appendQuoted(result, options.version);
  result += "}},";
  if (!cacheHints.empty()) {
    result += cacheHints;
    result += ',';
  }
  result += R"("resultType":"complete"})";
}

ToolFields FieldsFor(const Dialect& d) {
  if (d.modern || d.version >= "2025-06-18") return ToolFields::Titled;
  if (d.version >= "2025-03-26") return ToolFields::Annotated;
  return ToolFields::Plain;
}

// Bad arguments are the tool's answer from 2025-11-25 on, so the model sees
// them and can correct its call; older clients get the protocol error.
bool InputErrorsAsResults(const Dialect& d) { return d.modern || d.version >= "2025-11-25"; }

std::string UnsupportedVersionData(const Json* requested) {
  std::string data = R"({"supported":)";
  data += kSupportedText;
  if (requested && requested->is_string()) {
    data += R"(,"requested":)";
    appendQuoted(data, requested->get_ref<const std::string&>());
  }
  data += '}';
  return data;
}

// The _meta member of a request's params; null when there is none.
const Json* RequestMeta(const Json& params) {
  if (!params.is_object()) return nullptr;
  auto meta = params.find("_meta");
  return meta != params.end() && meta->is_object() ? &*meta : nullptr;
}

// Whether a request names its protocol version, as the stateless era's do.
bool HasEnvelope(const Json& params) {
  const Json* meta = RequestMeta(params);
  return meta && meta->contains(kVersionKey);
}

// Checks the envelope of a stateless request; writes the refusal and answers
// false when it is missing, malformed or names a version not served.
bool AcceptEnvelope(Session& s, const Incoming& in) {
  const Json* meta = RequestMeta(in.params);
  auto refuse = [&](std::string why) {
    s.writer->write(errorMessage(in.replyId, -32602, "invalid params: " + why));
    return false;
  };
  if (!meta || !meta->contains(kVersionKey)) return refuse("_meta names no " + quote(kVersionKey));
  const Json& version = (*meta)[std::string(kVersionKey)];
  if (!version.is_string()) return refuse("_meta: " + quote(kVersionKey) + " is not a string");
  auto caps = meta->find("io.modelcontextprotocol/clientCapabilities");
  if (caps == meta->end() || !caps->is_object())
    return refuse("_meta: \"io.modelcontextprotocol/clientCapabilities\" is not an object");
  if (auto info = meta->find("io.modelcontextprotocol/clientInfo"); info != meta->end() && !info->is_object())
    return refuse("_meta: \"io.modelcontextprotocol/clientInfo\" is not an object");
  if (auto level = meta->find("io.modelcontextprotocol/logLevel"); level != meta->end()) {
    const bool known = level->is_string() && std::ranges::find(kLogLevels, level->get_ref<const std::string&>()) !=
                                                 std::end(kLogLevels);
    if (!known) return refuse("_meta: \"io.modelcontextprotocol/logLevel\" is not a logging level");
  }
  if (version != kModernVersion) {
    s.writer->write(errorMessage(in.replyId, -32022, "Unsupported protocol version", UnsupportedVersionData(&version)));
    return false;
  }
  return true;
}

// Progress goes out only when the request carried a progress token.
CallContext callContext(const std::shared_ptr<Writer>& writer, const Json& params,
                        std::shared_ptr<const std::atomic<bool>> cancelled) {
  CallContext::Reporter reporter;
  if (auto meta = params.find("_meta"); meta != params.end() && meta->is_object()) {
    if (auto token = meta->find("progressToken");
        token != meta->end() && (token->is_string() || token->is_number_integer() || token->is_number_unsigned())) {
      reporter = [writer, cancelled, tokenText = idText(*token)](double done, double total,
                                                                 std::string_view message) {
        if (cancelled && cancelled->load(std::memory_order_relaxed)) return;  // nothing more for that id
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

// Runs one tools/call on a worker and writes its answer, unless the client
// has cancelled the call.
void runToolCall(const Catalogue& catalogue, const Options& options, const std::shared_ptr<Writer>& writer,
                 const std::string& id, Json params, const std::optional<Error>& argumentsError, Dialect dialect,
                 std::shared_ptr<const std::atomic<bool>> cancelled) {
  auto isCancelled = [&] { return cancelled && cancelled->load(std::memory_order_relaxed); };
  if (isCancelled()) return;
  std::string reply;
  try {
    const auto name = params.find("name");
    CallOutcome outcome;
    if (!params.is_object() || name == params.end() || !name->is_string()) {
      outcome = {CallOutcome::Status::RpcError, -32602, "invalid params: missing tool name"};
    } else if (auto it = catalogue.byName.find(name->get_ref<const std::string&>()); it == catalogue.byName.end()) {
      outcome = {CallOutcome::Status::RpcError, -32602, "unknown tool " + quote(name->get_ref<const std::string&>())};
    } else if (argumentsError) {
      outcome = {CallOutcome::Status::InvalidArguments, -32602,
                 std::string(kInvalidArguments) + argumentsError->message};
    } else {
      Json arguments = Json::object();
      if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) arguments = std::move(*a);
      outcome = catalogue.tools[it->second].call(arguments, callContext(writer, params, cancelled));
    }
    if (outcome.status == CallOutcome::Status::InvalidArguments && !InputErrorsAsResults(dialect))
      outcome.status = CallOutcome::Status::RpcError;
    if (outcome.status == CallOutcome::Status::RpcError) {
      reply = errorMessage(id, outcome.code, outcome.text);
    } else {
      // The text goes in twice, once quoted: room for that, and escapes.
      reply = resultHead(id, 2 * outcome.text.size() + outcome.text.size() / 8 + 160);
      appendToolResult(reply, outcome);
      if (dialect.modern) StampModern(reply, options, {});
      reply += '}';
    }
  } catch (const std::exception& e) {
    reply = errorMessage(id, -32603, std::string("internal error: ") + e.what());
  }
  if (isCancelled()) return;
  writer->write(std::move(reply));
}

// ---- One function per method ----

// What the catalogue offers beyond tools, as both eras announce it.
Json Capabilities(const Catalogue& c) {
  Json out = Json::object();
  if (!c.prompts.empty()) out["prompts"] = Json::object();
  if (!c.resources.empty()) out["resources"] = Json::object();
  if (std::ranges::any_of(c.tools, [](const Tool& t) { return !t.view.empty(); }))
    out["extensions"] = {{"io.modelcontextprotocol/ui", Json::object()}};
  return out;
}

// Answers a request with a result object, stamped for the modern era.
void Reply(Session& s, const Incoming& in, std::string result, std::string_view cacheHints) {
  if (in.dialect.modern) StampModern(result, s.options, cacheHints);
  s.writer->write(resultMessage(in.replyId, result));
}

void RefuseParams(Session& s, const Incoming& in, std::string_view why, std::string_view data = {}) {
  s.writer->write(errorMessage(in.replyId, -32602, "invalid params: " + std::string(why), data));
}

void initialize(Session& s, Incoming& in) {
  const Json* requested = nullptr;
  if (in.params.is_object())
    if (auto v = in.params.find("protocolVersion"); v != in.params.end()) requested = &*v;
  if (s.era == Era::Modern) {
    s.writer->write(
        errorMessage(in.replyId, -32022, "Unsupported protocol version", UnsupportedVersionData(requested)));
    return;
  }
  std::string version(kLegacyVersions[0]);
  if (requested && requested->is_string())
    for (auto known : kLegacyVersions)
      if (*requested == known) version = known;
  Json capabilities = Capabilities(s.catalogue);
  capabilities["logging"] = Json::object();
  capabilities["tools"] = {{"listChanged", true}};
  Json result = {{"protocolVersion", version},
                 {"capabilities", std::move(capabilities)},
                 {"serverInfo", {{"name", s.options.name}, {"version", s.options.version}}}};
  s.writer->write(resultMessage(in.replyId, canonical(result)));
  s.era = Era::Legacy;
  s.version = std::move(version);
}

void discover(Session& s, Incoming& in) {
  if (!AcceptEnvelope(s, in)) return;
  Json capabilities = Capabilities(s.catalogue);
  capabilities["tools"] = Json::object();
  std::string result = R"({"capabilities":)" + canonical(capabilities) + R"(,"supportedVersions":[")";
  result += kModernVersion;
  result += R"("]})";
  StampModern(result, s.options, kCacheHints);
  s.writer->write(resultMessage(in.replyId, result));
}

void ping(Session& s, Incoming& in) { s.writer->write(resultMessage(in.replyId, "{}")); }

void listTools(Session& s, Incoming& in) {
  const std::string& list = s.catalogue.listTexts[static_cast<std::size_t>(FieldsFor(in.dialect))];
  if (!in.dialect.modern) {
    s.writer->write(resultMessage(in.replyId, list));
    return;
  }
  std::string result = list;
  StampModern(result, s.options, kCacheHints);
  s.writer->write(resultMessage(in.replyId, result));
}

void setLogLevel(Session& s, Incoming& in) { s.writer->write(resultMessage(in.replyId, "{}")); }

// Queued for a worker, so the reader goes on at once.
void callTool(Session& s, Incoming& in) {
  auto key = idText(*in.id);
  auto cancelled = s.inFlight->start(key);
  const bool queued = s.pool.submit(
      [&catalogue = s.catalogue, &options = s.options, writer = s.writer, inFlight = s.inFlight, key, cancelled,
       id = in.replyId, params = std::move(in.params), argumentsError = std::move(in.argumentsError),
       dialect = in.dialect]() mutable {
        runToolCall(catalogue, options, writer, id, std::move(params), argumentsError, dialect, cancelled);
        inFlight->finish(key);
      },
      in.bytes);
  if (!queued) {
    s.inFlight->finish(key);
    s.writer->write(errorMessage(in.replyId, -32000, "server busy: too many calls waiting"));
  }
}

// Nothing changes the lists while the process runs, so a listener is told
// that none of its subscriptions will be served; the stream then stays
// quiet until the client cancels it or the input ends.
void listen(Session& s, Incoming& in) {
  std::string out = R"({"jsonrpc":"2.0","method":"notifications/subscriptions/acknowledged","params":{"_meta":{)";
  out += R"("io.modelcontextprotocol/subscriptionId":)";
  out += in.replyId;
  out += R"(},"notifications":{}}})";
  s.writer->write(std::move(out));
}

void listPrompts(Session& s, Incoming& in) {
  Json list = Json::array();
  for (const Prompt& p : s.catalogue.prompts) {
    Json entry = {{"name", p.name}, {"description", p.description}};
    if (!p.title.empty() && (in.dialect.modern || in.dialect.version >= "2025-06-18")) entry["title"] = p.title;
    if (!p.arguments.empty()) {
      Json args = Json::array();
      for (const auto& a : p.arguments)
        args.push_back({{"name", a.name}, {"description", a.description}, {"required", a.required}});
      entry["arguments"] = std::move(args);
    }
    list.push_back(std::move(entry));
  }
  Reply(s, in, canonical(Json{{"prompts", std::move(list)}}), kCacheHints);
}

void getPrompt(Session& s, Incoming& in) {
  const auto name = in.params.find("name");
  if (name == in.params.end() || !name->is_string()) return RefuseParams(s, in, "missing prompt name");
  const auto& prompts = s.catalogue.prompts;
  auto p = std::ranges::find_if(prompts, [&](const Prompt& p) { return *name == p.name; });
  if (p == prompts.end()) return RefuseParams(s, in, "unknown prompt " + quote(name->get_ref<const std::string&>()));
  PromptArguments args;
  if (auto given = in.params.find("arguments"); given != in.params.end() && !given->is_null()) {
    if (!given->is_object()) return RefuseParams(s, in, "arguments: expected an object of strings");
    for (const auto& [key, value] : given->items()) {
      if (!value.is_string()) return RefuseParams(s, in, "arguments: " + key + ": expected a string");
      args[key] = value.get<std::string>();
    }
  }
  for (const auto& a : p->arguments)
    if (a.required && !args.contains(a.name)) return RefuseParams(s, in, "missing required argument " + quote(a.name));
  auto message = p->message(args);
  if (!message) return RefuseParams(s, in, message.error().message);
  Json result = {{"description", p->description},
                 {"messages", Json::array({{{"role", "user"}, {"content", {{"type", "text"}, {"text", *message}}}}})}};
  Reply(s, in, canonical(result), {});
}

void listResources(Session& s, Incoming& in) {
  Json list = Json::array();
  for (const Resource& r : s.catalogue.resources) {
    if (!r.listed) continue;
    Json entry = {{"uri", r.uri}, {"name", r.name}, {"description", r.description}, {"mimeType", r.mimeType}};
    if (!r.title.empty() && (in.dialect.modern || in.dialect.version >= "2025-06-18")) entry["title"] = r.title;
    list.push_back(std::move(entry));
  }
  Reply(s, in, canonical(Json{{"resources", std::move(list)}}), kCacheHints);
}

void listResourceTemplates(Session& s, Incoming& in) { Reply(s, in, R"({"resourceTemplates":[]})", kCacheHints); }

// Read on a worker: a resource may take a moment to gather, and the reader
// goes on meanwhile.
void readResource(Session& s, Incoming& in) {
  const auto uri = in.params.find("uri");
  if (uri == in.params.end() || !uri->is_string()) return RefuseParams(s, in, "missing resource uri");
  const auto& resources = s.catalogue.resources;
  auto r = std::ranges::find_if(resources, [&](const Resource& r) { return *uri == r.uri; });
  if (r == resources.end()) {
    std::string data = R"({"uri":)";
    appendQuoted(data, uri->get_ref<const std::string&>());
    data += '}';
    // The stateless era made a missing resource a bad parameter.
    if (in.dialect.modern) return RefuseParams(s, in, "unknown resource " + quote(uri->get_ref<const std::string&>()), data);
    return s.writer->write(errorMessage(in.replyId, -32002, "Resource not found", data));
  }
  const bool queued = s.pool.submit(
      [resource = &*r, replyId = in.replyId, dialect = in.dialect, writer = s.writer, &options = s.options] {
        auto text = resource->read();
        if (!text) return writer->write(errorMessage(replyId, -32603, "reading " + resource->uri + ": " + text.error().message));
        std::string result = canonical(Json{{"contents", Json::array({{{"uri", resource->uri},
                                                                        {"mimeType", resource->mimeType},
                                                                        {"text", *text}}})}});
        if (dialect.modern) StampModern(result, options, kReadAgain);
        writer->write(resultMessage(replyId, result));
      },
      in.bytes);
  if (!queued) s.writer->write(errorMessage(in.replyId, -32000, "server busy: too many calls waiting"));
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
  if (outcome.status == CallOutcome::Status::Result && !outcome.content.empty()) {
    out += R"({"content":)";
    out += outcome.content;
  } else {
    out += R"({"content":[{"type":"text","text":)";
    appendQuoted(out, outcome.text);
    out += "}]";
  }
  if (outcome.status == CallOutcome::Status::ToolError || outcome.status == CallOutcome::Status::InvalidArguments) {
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

std::string toolListText(const Catalogue& catalogue, ToolFields fields) {
  Json list = Json::array();
  for (const auto& [name, index] : catalogue.byName) {  // the map's order is ascending bytes
    const Tool& t = catalogue.tools[index];
    Json entry = {{"name", t.name},
                  {"description", t.description},
                  {"inputSchema", t.inputSchema},
                  {"outputSchema", t.outputSchema}};
    if (fields == ToolFields::Titled && !t.title.empty()) entry["title"] = t.title;
    if (fields != ToolFields::Plain) {
      Json hints = Json::object();
      const std::pair<const char*, const std::optional<bool>&> known[] = {
          {"readOnlyHint", t.annotations.readOnly},
          {"destructiveHint", t.annotations.destructive},
          {"idempotentHint", t.annotations.idempotent},
          {"openWorldHint", t.annotations.openWorld}};
      for (const auto& [key, value] : known)
        if (value) hints[key] = *value;
      if (!hints.empty()) entry["annotations"] = std::move(hints);
    }
    // Hosts read either key: the flat one is older and still looked for.
    if (!t.view.empty()) entry["_meta"] = {{"ui", {{"resourceUri", t.view}}}, {"ui/resourceUri", t.view}};
    list.push_back(std::move(entry));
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

namespace {

// Answers a line that is no request the methods can take.
void refuseLine(Session& s, std::string_view replyId, int code, std::string_view message) {
  s.writer->write(errorMessage(replyId, code, message));
}

// Routes a request to its method the way its era does.
void routeRequest(Session& s, const Method& m, Incoming& in) {
  if (m.eras == Discovery || m.eras == Handshake) return m.handle(s, in);
  if (HasEnvelope(in.params)) {
    if (s.era == Era::Legacy)
      return s.writer->write(errorMessage(in.replyId, -32600,
                                          "invalid request: this session began with initialize, so requests "
                                          "carry no protocol version in _meta"));
    if (!AcceptEnvelope(s, in)) return;
    s.era = Era::Modern;
    in.dialect = {.modern = true, .version = kModernVersion};
    if (m.eras == Legacy) return methodNotFound(s, in);
    return m.handle(s, in);
  }
  if (s.era == Era::Modern) return (void)AcceptEnvelope(s, in);  // refused: it names no version
  in.dialect = {.modern = false, .version = s.version};
  if (m.eras == Modern) return s.era == Era::Legacy ? methodNotFound(s, in) : refuseBeforeInitialize(s, in);
  if (m.allowed == AfterInitialize && s.era != Era::Legacy) return refuseBeforeInitialize(s, in);
  m.handle(s, in);
}

}  // namespace

void dispatch(Session& s, std::string_view line) {
  auto parsed = parseMessage(line);
  if (!parsed) return refuseLine(s, "null", -32700, "parse error: " + parsed.error().message);
  Json& msg = parsed->value;
  // The id to answer with, when the message has one that can be told.
  const auto id = msg.is_object() ? msg.find("id") : msg.end();
  const bool hasId = msg.is_object() && id != msg.end();
  const std::string replyId = hasId && validId(*id) && !id->is_null() ? idReply(*id, *parsed) : "null";
  if (!msg.is_object() || msg.value("jsonrpc", Json()) != "2.0")
    return refuseLine(s, replyId, -32600, "invalid request: not a JSON-RPC 2.0 message");
  const auto method = msg.find("method");
  const bool named = method != msg.end() && method->is_string();
  const Method* m = named ? &lookup(method->get_ref<const std::string&>(), hasId ? Request : Notification) : nullptr;
  if (parsed->argumentsError && !(m && m->outOfRange == InvalidParams))
    return refuseLine(s, replyId, -32700, "parse error: " + parsed->argumentsError->message);
  if (method == msg.end()) {
    // A response: this server never sends requests, so there is nothing to match.
    if (hasId) return;
    return refuseLine(s, "null", -32600, "invalid request: neither a request nor a response");
  }
  if (!named) return refuseLine(s, replyId, -32600, "invalid request: method is not a string");
  if (m->kind == Request && !validId(*id)) return refuseLine(s, "null", -32600, "invalid request: invalid id");

  Incoming in{method->get_ref<const std::string&>(), nullptr, {}, Json::object(), std::move(parsed->argumentsError),
              line.size(), {.modern = false, .version = s.version}};
  if (auto p = msg.find("params"); p != msg.end()) in.params = std::move(*p);
  if (m->kind == Notification) return m->handle(s, in);
  in.id = &*id;
  in.replyId = idReply(*id, *parsed);
  routeRequest(s, *m, in);
}

}  // namespace fodrik::server
