/*
 * Runs the gateway, account and web routes on one loopback HTTP server for the tests. Handlers run
 * on server threads while a test calls in directly, so settings and recorded requests sit in one
 * shared object behind its mutex. Settings change through configure or a POST to /__control, and
 * later requests see them.
 */
#include "fake_service/fake_service.h"

namespace fodrik::fake {

// Returns a copy, so the caller can use the value after the lock is released.
nlohmann::json Shared::setting(const std::string& host, const std::string& key, nlohmann::json fallback) const {
  std::lock_guard lock(mu);
  auto h = settings.find(host);
  if (h == settings.end() || !h->is_object()) return fallback;
  auto k = h->find(key);
  if (k == h->end()) return fallback;
  return *k;
}

FakeService::FakeService() {
  // Recorded once the route has run (the body is read by then) and before
  // the answer goes out, so a test that has its answer sees the record.
  server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    // Control calls are left out, so that counts cover only what the program under test sent.
    if (req.path.rfind("/__control", 0) == 0) return;
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    auto q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    r.body = req.body;
    std::lock_guard lock(shared_.mu);
    shared_.requests.push_back(std::move(r));
  });
  server_.Post("/__control", [this](const httplib::Request& req, httplib::Response& res) {
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      res.status = 400;
      return;
    }
    configure(j);
    res.set_content("{}", "application/json");
  });
  server_.Get("/__control/requests", [this](const httplib::Request&, httplib::Response& res) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : requests()) {
      nlohmann::json headers = nlohmann::json::object();
      for (const auto& [k, v] : r.headers) headers[k] = v;
      out.push_back(
          {{"method", r.method}, {"path", r.path}, {"query", r.query}, {"headers", headers}, {"body", r.body}});
    }
    // Recorded bodies may hold bytes that are not UTF-8; replacing them keeps dump from throwing.
    res.set_content(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  });
  addGatewayRoutes(server_, shared_);
  addAccountRoutes(server_, shared_);
  addWebRoutes(server_, shared_);
}

FakeService::~FakeService() { stop(); }

int FakeService::start(int port) {
  // Port 0 takes any free port, which the return value reports.
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ < 0) return -1;
  // Binding came first, so a failure is returned to the caller before a thread exists.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

void FakeService::stop() {
  // Makes a second stop harmless, as when a test stops the service and the destructor follows.
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::string FakeService::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::configure(const nlohmann::json& settings) {
  std::lock_guard lock(shared_.mu);
  // Keys not named keep their value, and a null removes one: {"account": {"expires_in": null}}
  // brings back the default 3600.
  shared_.settings.merge_patch(settings);
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(shared_.mu);
  return shared_.requests;
}

int FakeService::count(const std::string& path) const {
  std::lock_guard lock(shared_.mu);
  int n = 0;
  for (const auto& r : shared_.requests) n += r.path == path;
  return n;
}

void FakeService::clearRequests() {
  std::lock_guard lock(shared_.mu);
  shared_.requests.clear();
}

}  // namespace fodrik::fake
