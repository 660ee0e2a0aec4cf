#pragma once
// What each JSON-RPC method does, and the state one run's methods share.
// Internal to the server module.
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "server/server.h"

namespace fodrik::server {

class Writer;
class WorkerPool;

// Which of a tool's fields a client's protocol version knows: annotations
// came with 2025-03-26, titles with 2025-06-18.
enum class ToolFields { Plain, Annotated, Titled };
inline constexpr std::size_t kToolFieldsCount = 3;

// The registered tools, by name.
struct Catalogue {
  std::vector<Tool> tools;
  std::map<std::string, std::size_t, std::less<>> byName;
  // The tools/list result for each ToolFields, built once, after registration.
  std::string listTexts[kToolFieldsCount];
  std::vector<Prompt> prompts;
  std::vector<Resource> resources;
};

// The tools/list result: one page, sorted by name.
std::string toolListText(const Catalogue& catalogue, ToolFields fields);

// Cancellation flags of the calls in flight, by the id's JSON text. An id sent
// again while its first call runs shares the flag; cancelling names one id.
class InFlight {
 public:
  std::shared_ptr<std::atomic<bool>> start(const std::string& key);
  void finish(const std::string& key);
  void cancel(const std::string& key);

 private:
  struct Slot {
    std::shared_ptr<std::atomic<bool>> flag;
    int users = 0;
  };
  std::mutex mu_;
  std::map<std::string, Slot, std::less<>> calls_;
};

// Which protocol a run speaks. A client that begins with initialize is served
// the handshake era's way for the rest of the run; one whose requests carry
// their protocol version in _meta is served statelessly, request by request.
// server/discover decides neither.
enum class Era { Undecided, Legacy, Modern };

// What the methods of one run share. Calls may outlive a failed run, so they
// hold the writer and the in-flight table themselves.
struct Session {
  const Catalogue& catalogue;
  const Options& options;
  std::shared_ptr<Writer> writer;
  WorkerPool& pool;
  std::shared_ptr<InFlight> inFlight = std::make_shared<InFlight>();
  Era era = Era::Undecided;
  std::string version;  // the one initialize agreed on
};

// Answers, queues or drops one message line. A line that is no request is
// answered with an error and the run goes on.
void dispatch(Session& session, std::string_view line);

}  // namespace fodrik::server
