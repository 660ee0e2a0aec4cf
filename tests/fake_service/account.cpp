// Account host: POST /account/login and POST /auth/token hand out tokens.
//
// settings["account"] keys (all optional):
//   "username", "password"  accepted login, default "demo@example.com" /
//                           "demo-password"; anything else gets 401
//   "access_token", "refresh_token"
//                           token stems, default "fake-access-token" /
//                           "fake-refresh-token"; each answer appends "-<n>",
//                           n counting the account requests so far, so tests
//                           can tell one login or refresh from another
//   "expires_in"            default 3600
//   "device_id"             added to the answer when set
//   "extra_keys"            object merged into the answer
//   "drop_keys"             list of keys removed from the answer
//   "token_body"            text sent instead of the JSON answer
//   "login_status", "refresh_status"
//                           force that status; the body is "login_body" /
//                           "refresh_body", default a JSON error object
//   "gzip"                  true: gzip the 200 body
//   "content_encoding"      Content-Encoding of the 200 body, default "gzip"
//                           when "gzip" is set, else none; setting it
//                           without "gzip" mislabels a plain body
// A refresh needs a non-empty refresh_token; a wrong grant_type gets 400.
#include <zlib.h>

#include <string>

#include "fake_service/fake_service.h"

namespace fodrik::fake {

namespace {

constexpr const char* kHost = "account";
// Not the bare "application/json": httplib would then compress the body
// itself whenever the client advertises gzip or br.
constexpr const char* kJson = "application/json; charset=utf-8";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string formUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::map<std::string, std::string> parseForm(std::string_view body) {
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    auto eq = pair.find('=');
    out[formUnescape(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : formUnescape(pair.substr(eq + 1));
  }
  return out;
}

std::string gzipCompress(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Account requests so far, this one included (it is recorded after its route runs).
int accountRequests(Shared& shared) {
  std::lock_guard lock(shared.mu);
  int n = 1;
  for (const auto& r : shared.requests) n += r.path == "/account/login" || r.path == "/auth/token";
  return n;
}

void refuse(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, kJson);
}

void answerTokens(httplib::Response& res, Shared& shared) {
  const std::string n = std::to_string(accountRequests(shared));
  std::string body;
  if (auto raw = shared.setting(kHost, "token_body", nullptr); raw.is_string()) {
    body = raw.get<std::string>();
  } else {
    nlohmann::json j = {
        {"access_token", shared.setting(kHost, "access_token", "fake-access-token").get<std::string>() + "-" + n},
        {"refresh_token", shared.setting(kHost, "refresh_token", "fake-refresh-token").get<std::string>() + "-" + n},
        {"token_type", "Bearer"},
        {"expires_in", shared.setting(kHost, "expires_in", 3600)},
    };
    if (auto d = shared.setting(kHost, "device_id", nullptr); !d.is_null()) j["device_id"] = d;
    if (auto extra = shared.setting(kHost, "extra_keys", nullptr); extra.is_object()) j.update(extra);
    if (auto drop = shared.setting(kHost, "drop_keys", nullptr); drop.is_array())
      for (const auto& k : drop) j.erase(k.get<std::string>());
    body = j.dump();
  }
  res.status = 200;
  const bool gzip = shared.setting(kHost, "gzip", false).get<bool>();
  if (gzip) body = gzipCompress(body);
  if (auto label = shared.setting(kHost, "content_encoding", nullptr); label.is_string())
    res.set_header("Content-Encoding", label.get<std::string>());
  else if (gzip)
    res.set_header("Content-Encoding", "gzip");
  res.set_content(body, kJson);
}

// A forced status wins over everything else.
bool forced(httplib::Response& res, Shared& shared, const char* statusKey, const char* bodyKey) {
  auto status = shared.setting(kHost, statusKey, nullptr);
  if (!status.is_number_integer()) return false;
  refuse(res, status.get<int>(),
         shared.setting(kHost, bodyKey, R"({"error":"invalid_grant","error_description":"forced"})")
             .get<std::string>());
  return true;
}

}  // namespace

void addAccountRoutes(httplib::Server& server, Shared& shared) {
  server.Post("/account/login", [&shared](const httplib::Request& req, httplib::Response& res) {
    if (forced(res, shared, "login_status", "login_body")) return;
    auto form = parseForm(req.body);
    if (form["grant_type"] != "password") return refuse(res, 400, R"({"error":"unsupported_grant_type"})");
    if (form["username"] != shared.setting(kHost, "username", "demo@example.com").get<std::string>() ||
        form["password"] != shared.setting(kHost, "password", "demo-password").get<std::string>())
      return refuse(res, 401, R"({"error":"invalid_grant","error_description":"bad credentials"})");
    answerTokens(res, shared);
  });
  server.Post("/auth/token", [&shared](const httplib::Request& req, httplib::Response& res) {
    if (forced(res, shared, "refresh_status", "refresh_body")) return;
    auto form = parseForm(req.body);
    if (form["grant_type"] != "refresh_token") return refuse(res, 400, R"({"error":"unsupported_grant_type"})");
    if (form["refresh_token"].empty()) return refuse(res, 401, R"({"error":"invalid_grant"})");
    answerTokens(res, shared);
  });
}

}  // namespace fodrik::fake
