#pragma once
// The MCP core: newline-delimited JSON-RPC 2.0 over a pair of file
// descriptors, a catalogue of tools with derived schemas, and the framing of
// tool results and errors. It knows nothing of what the tools do.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "record/canonical.h"
#include "record/json_record.h"
#include "server/prompts.h"
#include "server/validate.h"

namespace fodrik::server {

// What a running call may use beyond its arguments. The core fills it in;
// tools that have no use for it never see it.
class CallContext {
 public:
  using Reporter = std::function<void(double progress, double total, std::string_view message)>;

  CallContext() = default;
  CallContext(Reporter reporter, std::shared_ptr<const std::atomic<bool>> cancelled)
      : reporter_(std::move(reporter)), cancelled_(std::move(cancelled)) {}

  // Whether the caller asked for progress (its request carried a progress token).
  bool wantsProgress() const { return static_cast<bool>(reporter_); }
  // Sends one progress notification; a no-op when none was asked for.
  void progress(double done, double total, std::string_view message) const {
    if (reporter_) reporter_(done, total, message);
  }
  // Whether the caller has cancelled the request; long work may stop early.
  bool cancelled() const { return cancelled_ && cancelled_->load(std::memory_order_relaxed); }

 private:
  Reporter reporter_;
  std::shared_ptr<const std::atomic<bool>> cancelled_;
};

// What a tool call produced, ready to be framed. Arguments that fail the
// schema are the tool's error for clients that take them so, and a
// JSON-RPC error for older ones.
struct CallOutcome {
  enum class Status { Result, ToolError, InvalidArguments, RpcError };
  Status status = Status::Result;
  int code = 0;      // RpcError and InvalidArguments only
  std::string text;  // canonical result JSON, the tool error text or the error message
  // Result only: the content blocks, as a JSON array, that go out in place of
  // the one text block of the result; empty for that text block.
  std::string content = {};
};

// A result that brings content blocks of its own (an image, a summary in
// words) beside the record that goes out as structured content.
template <class Out>
struct Presented {
  Out structured;
  std::string content;  // a JSON array of content blocks
};

template <class R>
struct PresentedOf {
  using Record = R;
};
template <class R>
struct PresentedOf<Presented<R>> {
  using Record = R;
};

// What a client may assume of a tool before calling it; unset says nothing.
struct Annotations {
  std::optional<bool> readOnly = {};
  std::optional<bool> destructive = {};
  std::optional<bool> idempotent = {};
  std::optional<bool> openWorld = {};
};

// What clients are told of a tool beyond its schemas, as a family's table
// declares it.
struct ToolInfo {
  std::string_view name;
  std::string_view title = {};  // short, for people; empty when none
  std::string_view description;
  Annotations annotations = {};
  std::string_view view = {};  // the ui:// resource that shows its result, for clients that render one
};

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  Annotations annotations;
  std::string view;
  Json inputSchema;
  Json outputSchema;
  // Takes the call's arguments (an object when given; {} when absent).
  std::function<CallOutcome(const Json& arguments, const CallContext& context)> call;
};

// What precedes every reason a tool call's arguments were refused.
inline constexpr std::string_view kInvalidArguments = "invalid params: validating \"arguments\": ";

// Validates and decodes the arguments, runs the handler and frames its result:
// the argument checking and result rules every tool shares. The handler takes
// the decoded arguments, and the call context when it asks for one.
template <record::Record Args, class Out, class Fn>
  requires record::Record<typename PresentedOf<Out>::Record>
Tool makeTool(std::string name, std::string description, Fn handler) {
  using Structured = typename PresentedOf<Out>::Record;
  constexpr bool kPresented = !std::is_same_v<Structured, Out>;
  Tool t{.name = std::move(name),
         .description = std::move(description),
         .inputSchema = record::inputSchema<Args>(),
         .outputSchema = record::outputSchema<Structured>()};
  t.call = [in = t.inputSchema, out = t.outputSchema, handler = std::move(handler)](
               const Json& arguments, const CallContext& context) {
    using S = CallOutcome::Status;
    if (auto ok = validate(in, arguments); !ok)
      return CallOutcome{S::InvalidArguments, -32602, std::string(kInvalidArguments) + ok.error().message};
    auto args = record::decode<Args>(arguments);
    if (!args) return CallOutcome{S::InvalidArguments, -32602, "invalid params: " + args.error().message};
    Result<Out> result = [&] {
      if constexpr (std::is_invocable_v<const Fn&, const Args&, const CallContext&>) return handler(*args, context);
      else return handler(*args);
    }();
    if (!result) return CallOutcome{S::ToolError, 0, result.error().message};
    const Structured& structured = [&]() -> const Structured& {
      if constexpr (kPresented) return result->structured;
      else return *result;
    }();
    auto encoded = record::encode(structured);
    if (!encoded) return CallOutcome{S::RpcError, 0, "marshaling output: " + encoded.error().message};
    if (auto ok = validate(out, *encoded); !ok)
      return CallOutcome{S::RpcError, 0, "validating tool output: " + ok.error().message};
    CallOutcome outcome{S::Result, 0, record::canonical(*encoded)};
    if constexpr (kPresented) outcome.content = std::move(result->content);
    return outcome;
  };
  return t;
}

// A tool whose handler is a function of a shared object (the one every tool
// of a family works on) and the decoded arguments, optionally with the call
// context. The records come from the function's signature; `self` must
// outlive the server.
template <class H, class A, class R>
Tool makeTool(std::string name, std::string description, Result<R> (*fn)(const H&, const A&), const H& self) {
  return makeTool<A, R>(std::move(name), std::move(description), [fn, &self](const A& a) { return fn(self, a); });
}
template <class H, class A, class R>
Tool makeTool(std::string name, std::string description, Result<R> (*fn)(const H&, const A&, const CallContext&),
              const H& self) {
  return makeTool<A, R>(std::move(name), std::move(description),
                        [fn, &self](const A& a, const CallContext& c) { return fn(self, a, c); });
}

// The tool a family's table row declares: `info` and a handler function as
// makeTool above takes it.
template <class H, class Fn>
Tool makeTool(const ToolInfo& info, Fn* fn, const H& self) {
  Tool t = makeTool(std::string(info.name), std::string(info.description), fn, self);
  t.title = info.title;
  t.annotations = info.annotations;
  t.view = info.view;
  return t;
}

// The "result" object of a tools/call answer for a Result, ToolError or
// InvalidArguments outcome, appended to `out`.
void appendToolResult(std::string& out, const CallOutcome& outcome);
std::string toolResultText(const CallOutcome& outcome);

struct Options {
  std::string name;
  std::string version;
  int workers = 16;  // the most tool calls running at once
  // Calls waiting for a worker beyond these are refused with an error; the
  // reader pauses only while the client leaves answers unread, so ping and
  // tools/list are answered at once.
  std::size_t maxWaitingCalls = 100000;
  std::size_t maxWaitingBytes = std::size_t{256} << 20;
  // A longer message line ends the run: without a cap a client that never
  // sends a line break grows the input buffer without bound.
  std::size_t maxLineBytes = std::size_t{64} << 20;
  // Run once the input has ended, before the calls still running are waited
  // for: the place to cut long work short, so the process ends promptly.
  std::function<void()> onInputEnd{};
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Refuses a name that is already registered.
  Result<void> addTool(Tool tool);

  // Prompts and resources, listed in the order added; a name or URI taken
  // twice is refused. Before run only.
  Result<void> AddPrompt(Prompt prompt);
  Result<void> AddResource(Resource resource);

  // Registers a handler bound to an object: the argument and result records
  // come from the member function's signature.
  template <class H, class A, class R>
  Result<void> addTool(std::string name, std::string description, Result<R> (H::*fn)(const A&) const, const H* self) {
    return addTool(makeTool<A, R>(std::move(name), std::move(description),
                                  [fn, self](const A& a) { return (self->*fn)(a); }));
  }

  const std::vector<Tool>& tools() const;

  // Drops every tool `keep` says no to; before run only.
  void retainTools(const std::function<bool(const std::string&)>& keep);

  // Puts `gate` in front of every tool `which` names; before run only. A
  // call the gate refuses (it returns a text) answers that text as a tool
  // error without running. The gate may run on several workers at once.
  using Gate = std::function<std::optional<std::string>()>;
  void guardTools(const std::function<bool(const std::string&)>& which, Gate gate);

  // Serves until `in` ends; calls already running finish and answer first
  // (after onInputEnd). A line that is no request is answered with an error
  // and the run goes on; a line beyond the cap, unreadable input and failed
  // writes end the run with an error.
  Result<void> run(int inFd, int outFd);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fodrik::server
