// Gateway host: POST /user/database?newschema hands out the log database file.
//
// settings["gateway"] keys (all optional):
//   "db_path"   file served as the body of a 200 answer
//   "body"      text served instead of the file ("" gives an empty body)
//   "status"    status of every answer, default 200
//   "statuses"  list of statuses used one per request, ahead of "status";
//               e.g. [401, 200] refuses the first token and serves the next
//   "token"     when set, a request not carrying "Bearer <token>" gets 401
//   "delay_ms"  wait this long before answering
//   "cut_after" send only this many bytes of the body, then drop the
//               connection (an interrupted download)
// Non-200 answers carry a short text body. The body is never compressed.
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_service/fake_service.h"

namespace fodrik::fake {

namespace {

// Takes the next entry of "statuses" when there is one.
int nextStatus(Shared& shared) {
  {
    std::lock_guard lock(shared.mu);
    auto g = shared.settings.find("gateway");
    if (g != shared.settings.end() && g->is_object()) {
      auto s = g->find("statuses");
      if (s != g->end() && s->is_array() && !s->empty()) {
        int status = s->front().get<int>();
        s->erase(s->begin());
        return status;
      }
    }
  }
  return shared.setting("gateway", "status", 200).get<int>();
}

void serveDatabase(const httplib::Request& req, httplib::Response& res, Shared& shared) {
  if (req.target.find("?newschema") == std::string::npos) {
    res.status = 400;
    res.set_content("missing newschema", "text/plain");
    return;
  }
  if (auto delay = shared.setting("gateway", "delay_ms", 0).get<int>(); delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));

  int status = nextStatus(shared);
  auto token = shared.setting("gateway", "token", nullptr);
  if (token.is_string() && req.get_header_value("Authorization") != "Bearer " + token.get<std::string>())
    status = 401;
  if (status != 200) {
    res.status = status;
    res.set_content("refused", "text/plain");
    return;
  }

  std::string body;
  if (auto b = shared.setting("gateway", "body", nullptr); b.is_string()) {
    body = b.get<std::string>();
  } else {
    auto path = shared.setting("gateway", "db_path", "").get<std::string>();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      res.status = 500;
      res.set_content("fake gateway: cannot read db_path " + path, "text/plain");
      return;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    body = ss.str();
  }

  res.status = 200;
  auto cut = shared.setting("gateway", "cut_after", nullptr);
  if (!cut.is_number_integer()) {
    res.set_content(body, "application/octet-stream");
    return;
  }
  const auto keep = std::min(body.size(), cut.get<std::size_t>());
  auto data = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(data->size(), "application/octet-stream",
                           [data, keep](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset >= keep) return false;  // drops the connection
                             sink.write(data->data() + offset, keep - offset);
                             return true;
                           });
}

}  // namespace

void addGatewayRoutes(httplib::Server& server, Shared& shared) {
  server.Post("/user/database", [&shared](const httplib::Request& req, httplib::Response& res) {
    serveDatabase(req, res, shared);
  });
}

}  // namespace fodrik::fake
