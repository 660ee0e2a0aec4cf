#pragma once
// The MCP core: newline-delimited JSON-RPC 2.0 over a pair of file
// descriptors, a catalogue of tools with derived schemas, and the framing of
// tool results and errors. It knows nothing of what the tools do.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "server/canonical.h"
#include "server/json_record.h"
#include "server/validate.h"

namespace fodrik::server {

// What a tool call produced, ready to be framed.
struct CallOutcome {
  enum class Kind { Result, ToolError, RpcError };
  Kind kind = Kind::Result;
  int code = 0;      // RpcError only
  std::string text;  // canonical result JSON, the tool error text or the RPC error message
};

struct Tool {
  std::string name;
  std::string description;
  Json inputSchema;
  Json outputSchema;
  // Takes the call's arguments (an object when given; {} when absent).
  std::function<CallOutcome(const Json& arguments)> call;
};

// Validates and decodes the arguments, runs the handler and frames its result:
// the argument checking and result rules every tool shares.
template <Record Args, Record Out, class Fn>
Tool makeTool(std::string name, std::string description, Fn handler) {
  Tool t{std::move(name), std::move(description), schema<Args>(true), schema<Out>(false), nullptr};
  t.call = [in = t.inputSchema, out = t.outputSchema, handler = std::move(handler)](const Json& arguments) {
    using K = CallOutcome::Kind;
    if (auto ok = validate(in, arguments); !ok)
      return CallOutcome{K::RpcError, -32602, "invalid params: validating \"arguments\": " + ok.error().message};
    auto args = decode<Args>(arguments);
    if (!args) return CallOutcome{K::RpcError, -32602, "invalid params: " + args.error().message};
    Result<Out> result = handler(*args);
    if (!result) return CallOutcome{K::ToolError, 0, result.error().message};
    auto encoded = encode(*result);
    if (!encoded) return CallOutcome{K::RpcError, 0, "marshaling output: " + encoded.error().message};
    if (auto ok = validate(out, *encoded); !ok)
      return CallOutcome{K::RpcError, 0, "validating tool output: " + ok.error().message};
    return CallOutcome{K::Result, 0, canonical(*encoded)};
  };
  return t;
}

// The "result" object of a tools/call answer for a Result or ToolError outcome.
std::string toolResultText(const CallOutcome& outcome);

struct Options {
  std::string name;
  std::string version;
  int workers = 16;        // concurrent tool calls
  int queueCapacity = 64;  // calls waiting for a worker before reading pauses
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void addTool(Tool tool);

  // Registers a handler bound to an object: the argument and result records
  // come from the member function's signature.
  template <class H, class A, class R>
  void addTool(std::string name, std::string description, Result<R> (H::*fn)(const A&) const, const H* self) {
    addTool(makeTool<A, R>(std::move(name), std::move(description),
                           [fn, self](const A& a) { return (self->*fn)(a); }));
  }

  const std::vector<Tool>& tools() const;

  // Serves until `in` ends; calls already running finish and answer first.
  // Unreadable or malformed input and failed writes end the run with an error.
  Result<void> run(int inFd, int outFd);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fodrik::server
