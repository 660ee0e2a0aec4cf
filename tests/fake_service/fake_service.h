#pragma once
// A fake Fodrik service for tests and the demo: the account, gateway and web
// hosts on one 127.0.0.1 listener. Behaviour is switched by settings (a JSON
// object per host ("account", "gateway", "web"), merged in by configure() or POST /__control) and every
// request is recorded so tests can check what was sent.
#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace fodrik::fake {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without '?'
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;
};

class FakeService;

// Shared state handed to the route files. Every access takes `mu`.
struct Shared {
  mutable std::mutex mu;
  nlohmann::json settings = nlohmann::json::object();  // {"gateway": {...}, "account": {...}}
  std::vector<RecordedRequest> requests;

  // settings[host][key], or `fallback` when not set. Takes the lock.
  nlohmann::json setting(const std::string& host, const std::string& key, nlohmann::json fallback) const;
};

// Route files: each registers the endpoints of one host.
void addGatewayRoutes(httplib::Server& server, Shared& shared);
void addAccountRoutes(httplib::Server& server, Shared& shared);
void addWebRoutes(httplib::Server& server, Shared& shared);

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Listens on 127.0.0.1:port (0 picks a free one) in a background thread;
  // returns the port, or -1 when binding failed.
  int start(int port = 0);
  void stop();
  std::string url() const;  // "http://127.0.0.1:<port>"

  // Deep-merges `settings` into the current settings (null deletes a key).
  void configure(const nlohmann::json& settings);
  std::vector<RecordedRequest> requests() const;
  int count(const std::string& path) const;  // recorded requests to this path
  void clearRequests();

 private:
  httplib::Server server_;
  Shared shared_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace fodrik::fake
