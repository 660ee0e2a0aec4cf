// Web host: POST /web/service answers the web client's RPC texts.
//
// settings["web"] keys (all optional):
//   "reply"     body of every answer, default "//OK[1,[],0,7]"
//   "status"    status of every answer, default 200
//   "replies"   list of {"status": n, "body": text} used one per request,
//               ahead of "reply"/"status" (e.g. a success, then a failure)
//   "delay_ms"  wait this long before answering
//   "foods"     list of {"name", "id" (32 hex digits), optional "category"
//               (default "All Foods"), "calories", "fat", "protein",
//               "carbohydrates"}: a "searchFoods" request without a
//               "reply" setting is answered with these foods, each as its
//               16-integer identifier run, its nutrients and its string
//               references, and a string table of the names and categories
// Every request is recorded (headers and body) like the other hosts'.
#include <chrono>
#include <cstdio>
#include <thread>

#include "fake_service/fake_service.h"

namespace fodrik::fake {

namespace {

constexpr const char* kHost = "web";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);  // always with a point, as the service writes doubles
  return buf;
}

// A reply in the shape of the service's: the object data as a flat list of
// numbers, then the string table, then the flags and the version.
std::string searchReply(const nlohmann::json& foods) {
  std::vector<std::string> table{"com.fodrik.core.client.model.FoodIdentifier/2763145970"};
  auto ref = [&](const std::string& s) {
    for (std::size_t i = 0; i < table.size(); ++i)
      if (table[i] == s) return i + 1;
    table.push_back(s);
    return table.size();
  };
  std::string data;
  for (const auto& f : foods) {
    const std::string id = f.value("id", std::string(32, '0'));
    for (std::size_t i = 0; i + 1 < id.size() && i < 32; i += 2) {
      int v = hexValue(id[i]) * 16 + hexValue(id[i + 1]);
      data += std::to_string(v > 127 ? v - 256 : v) + ",";
    }
    data += number(f.value("calories", 0.0)) + "," + number(f.value("fat", 0.0)) + "," +
            number(f.value("protein", 0.0)) + "," + number(f.value("carbohydrates", 0.0)) + ",";
    data += std::to_string(ref(f.value("name", std::string()))) + ",";
    data += std::to_string(ref(f.value("category", std::string("All Foods")))) + ",";
    data += std::to_string(ref("en-US")) + ",";
    // A number out of byte range, so the small string references never run
    // into the next identifier.
    data += "9040,";
  }
  std::string strings;
  for (const auto& s : table) strings += (strings.empty() ? "" : ",") + nlohmann::json(s).dump();
  return "//OK[" + data + "[" + strings + "],0,7]";
}

}  // namespace

void addWebRoutes(httplib::Server& server, Shared& shared) {
  server.Post("/web/service", [&shared](const httplib::Request& req, httplib::Response& res) {
    if (auto delay = shared.setting(kHost, "delay_ms", 0).get<int>(); delay > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    {
      std::lock_guard lock(shared.mu);
      auto w = shared.settings.find(kHost);
      if (w != shared.settings.end() && w->is_object()) {
        auto list = w->find("replies");
        if (list != w->end() && list->is_array() && !list->empty()) {
          const auto next = list->front();
          list->erase(list->begin());
          res.status = next.value("status", 200);
          res.set_content(next.value("body", std::string()), "text/plain; charset=utf-8");
          return;
        }
      }
    }
    res.status = shared.setting(kHost, "status", 200).get<int>();
    auto reply = shared.setting(kHost, "reply", nullptr);
    auto foods = shared.setting(kHost, "foods", nullptr);
    std::string body;
    if (reply.is_string())
      body = reply.get<std::string>();
    else if (foods.is_array() && req.body.find("|searchFoods|") != std::string::npos)
      body = searchReply(foods);
    else
      body = "//OK[1,[],0,7]";
    res.set_content(body, "text/plain; charset=utf-8");
  });
}

}  // namespace fodrik::fake
