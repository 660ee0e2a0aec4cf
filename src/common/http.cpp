#include "common/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace fodrik::http {

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct Transfer {
  const Request* request;
  Response* response;
  bool sinkFailed = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->request->bodySink) {
    if (!t->request->bodySink(std::string_view(data, n))) {
      t->sinkFailed = true;
      return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
  } else {
    t->response->body.append(data, n);
  }
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->response->headers.clear();  // a new response (after 100-continue or a redirect)
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  t->response->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                    std::string(trim(line.substr(colon + 1))));
  return n;
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return dots == 3;
}

}  // namespace

std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

Result<Response> post(const Request& request) {
  globalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("initialising HTTP client failed");
  Response response;
  Transfer transfer{&request, &response};
  curl_slist* list = nullptr;
  for (const auto& [k, v] : request.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  // curl adds "Expect: 100-continue" for larger bodies; the service never asks for it.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list, curl_slist_free_all);

  CURL* h = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Bodies are handed over exactly as they came; callers decide on decoding.
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (transfer.sinkFailed) return fail("writing response body failed");
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return fail("Post " + quote(request.url) + ": " + text);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

Result<std::string> checkBaseUrl(std::string_view url) {
  std::string u(url);
  while (u.ends_with('/')) u.pop_back();
  std::string_view rest;
  if (u.starts_with("https://")) {
    rest = std::string_view(u).substr(8);
  } else if (u.starts_with("http://")) {
    rest = std::string_view(u).substr(7);
    std::string_view hostPort = rest.substr(0, rest.find('/'));
    std::string_view host = hostPort;
    if (host.starts_with('[')) {
      host = host.substr(0, host.find(']') + 1);
    } else if (auto c = host.rfind(':'); c != std::string_view::npos) {
      host = host.substr(0, c);
    }
    if (!isLoopbackHost(host))
      return fail("refusing plain http to non-loopback host " + quote(std::string(host)) + ": use https");
  } else {
    return fail("unsupported URL " + quote(u) + ": want https://host");
  }
  if (rest.empty() || rest.front() == '/') return fail("URL without host: " + quote(u));
  return u;
}

Result<std::string> baseUrl(const char* envVar, std::string_view defaultUrl) {
  const char* v = std::getenv(envVar);
  std::string_view chosen = (v && *v) ? std::string_view(v) : defaultUrl;
  auto checked = checkBaseUrl(chosen);
  if (!checked) return fail(std::string(envVar), checked.error());
  return checked;
}

}  // namespace fodrik::http
