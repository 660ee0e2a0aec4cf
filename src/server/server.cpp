/*
 * Collects tools, prompts and resources in a catalogue, then serves them by reading lines from one
 * descriptor and answering on another until input ends or reading or writing fails. Filtering and
 * guarding touch only the tools registered so far, so they belong after registration and before
 * the run, whose session refers to the catalogue without copying it.
 */
#include "server/server.h"

#include <algorithm>

#include "server/dispatch.h"
#include "server/transport.h"
#include "server/worker_pool.h"

namespace fodrik::server {

struct Server::Impl {
  Options options;
  Catalogue catalogue;
};

Server::Server(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }
Server::~Server() = default;

Result<void> Server::addTool(Tool tool) {
  Catalogue& c = impl_->catalogue;
  if (c.byName.contains(tool.name)) return fail("AddTool: tool " + quote(tool.name) + ": already registered");
  // Taken before the push, so the size is the new tool's index: 0 for the first.
  c.byName[tool.name] = c.tools.size();
  c.tools.push_back(std::move(tool));
  for (auto& text : c.listTexts) text.clear();
  return {};
}

Result<void> Server::AddPrompt(Prompt prompt) {
  auto& prompts = impl_->catalogue.prompts;
  if (std::ranges::any_of(prompts, [&](const Prompt& p) { return p.name == prompt.name; }))
    return fail("adding prompt " + quote(prompt.name) + ": already registered");
  prompts.push_back(std::move(prompt));
  return {};
}

Result<void> Server::AddResource(Resource resource) {
  auto& resources = impl_->catalogue.resources;
  if (std::ranges::any_of(resources, [&](const Resource& r) { return r.uri == resource.uri; }))
    return fail("adding resource " + quote(resource.uri) + ": already registered");
  resources.push_back(std::move(resource));
  return {};
}

const std::vector<Tool>& Server::tools() const { return impl_->catalogue.tools; }

void Server::retainTools(const std::function<bool(const std::string&)>& keep) {
  Catalogue& c = impl_->catalogue;
  std::erase_if(c.tools, [&](const Tool& t) { return !keep(t.name); });
  // Erasing shifts positions: when the second of three tools goes, the third moves from index 2 to
  // 1, so the whole index is rebuilt.
  c.byName.clear();
  for (std::size_t i = 0; i < c.tools.size(); ++i) c.byName[c.tools[i].name] = i;
  for (auto& text : c.listTexts) text.clear();
}

void Server::guardTools(const std::function<bool(const std::string&)>& which, Gate gate) {
  for (Tool& t : impl_->catalogue.tools) {
    if (!which(t.name)) continue;
    // The gate is asked at every call, and a refusal becomes a tool error without running the
    // inner call. Guarding a tool twice nests the wrappers, the later gate being asked first.
    t.call = [inner = std::move(t.call), gate](const Json& arguments, const CallContext& context) {
      if (auto refused = gate()) return CallOutcome{CallOutcome::Status::ToolError, 0, std::move(*refused)};
      return inner(arguments, context);
    };
  }
}

// Reads lines and hands each to the method table; tool calls run on the pool.
Result<void> Server::run(int inFd, int outFd) {
  const Options& options = impl_->options;
  Catalogue& catalogue = impl_->catalogue;
  // An empty text marks a list as stale; a second run with unchanged tools reuses the first one's
  // texts.
  for (std::size_t f = 0; f < kToolFieldsCount; ++f)
    if (catalogue.listTexts[f].empty())
      catalogue.listTexts[f] = toolListText(catalogue, static_cast<ToolFields>(f));

  LineReader reader(inFd, options.maxLineBytes);
  WorkerPool pool(options.workers, options.maxWaitingCalls, options.maxWaitingBytes);
  Session session{catalogue, options, std::make_shared<Writer>(outFd), pool};
  auto failRun = [&pool](Error e) -> Result<void> {
    pool.abandon();
    return std::unexpected(std::move(e));
  };
  for (;;) {
    if (auto failed = session.writer->failure()) return failRun(*failed);
    auto line = reader.next();
    if (!line) return failRun(line.error());
    // An error was handled above; an empty optional is the normal end of input.
    if (!*line) break;
    if (isBlank(**line)) continue;
    dispatch(session, **line);
  }
  // Runs before the drain, while calls may still be in progress, and is skipped when the run
  // fails.
  if (options.onInputEnd) options.onInputEnd();
  pool.drain();
  // Calls finishing during the drain can still hit a write failure, which the loop no longer sees.
  if (auto failed = session.writer->failure()) return std::unexpected(*failed);
  return {};
}

}  // namespace fodrik::server
