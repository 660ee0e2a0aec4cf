#include "common/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/text.h"

namespace fodrik::http {

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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
  t->response->headers.emplace_back(std::string(trimSpace(line.substr(0, colon))),
                                    std::string(trimSpace(line.substr(colon + 1))));
  return n;
}

// `host` as libcurl's URL parser returns it: percent-decoding done, numeric
// IPv4 forms such as 127.1 already written as dotted quads, IPv6 in brackets.
bool isLoopbackHost(std::string host) {
  host = lowerAscii(host);
  // A trailing dot only marks the name as absolute.
  if (host == "localhost" || host == "localhost.") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr a6{};
    if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a6) != 1) return false;
    return IN6_IS_ADDR_LOOPBACK(&a6) || (IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127);
  }
  // Strict dotted quad: anything else would go to the resolver.
  in_addr a4{};
  if (::inet_pton(AF_INET, host.c_str(), &a4) != 1) return false;
  return (ntohl(a4.s_addr) >> 24) == 127;  // 127.0.0.0/8
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

// One part of a parsed URL; empty when absent.
std::string urlPart(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || !raw) return {};
  CurlText text(raw);
  return std::string(text.get());
}

}  // namespace

std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsIgnoringAsciiCase(k, name)) return v;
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

namespace {

// `url` as errors may show it: no user info, query or fragment, which may
// carry a password or a key.
std::string shownUrl(std::string_view url) {
  url = url.substr(0, std::min(url.find('?'), url.find('#')));
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    const auto at = url.rfind('@');
    return std::string(at == std::string_view::npos ? url : url.substr(at + 1));
  }
  const auto hostStart = scheme + 3;
  const auto at = url.substr(0, url.find('/', hostStart)).rfind('@');
  if (at == std::string_view::npos || at < hostStart) return std::string(url);
  return std::string(url.substr(0, hostStart)) + std::string(url.substr(at + 1));
}

}  // namespace

Result<std::string> checkBaseUrl(std::string_view url) {
  std::string u(url);
  while (u.ends_with('/')) u.pop_back();
  const std::string shown = shownUrl(u);
  auto unsupported = [&](std::string_view why) {
    return fail("unsupported URL " + quote(shown) + ": " + std::string(why));
  };
  // The same parser that later sends the requests decides what the host is,
  // so no spelling (user info, percent-encoding, short IPv4 forms) can make
  // the check and the connection disagree.
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return fail("initialising URL parser failed");
  if (auto rc = curl_url_set(parsed.get(), CURLUPART_URL, u.c_str(), 0); rc != CURLUE_OK) {
    if (rc == CURLUE_NO_HOST) return fail("URL without host: " + quote(shown));
    return unsupported(std::string("want https://host (") + curl_url_strerror(rc) + ")");
  }
  const std::string scheme = urlPart(parsed.get(), CURLUPART_SCHEME);  // lower-cased by curl
  if (scheme != "https" && scheme != "http") return unsupported("want https://host");
  // "http:///x" would otherwise be read as host "x".
  if (auto at = u.find("://"); at == std::string::npos || u.size() == at + 3 || u[at + 3] == '/')
    return fail("URL without host: " + quote(shown));
  // Not quoted back: it may carry a password.
  if (!urlPart(parsed.get(), CURLUPART_USER).empty() || !urlPart(parsed.get(), CURLUPART_PASSWORD).empty() ||
      !urlPart(parsed.get(), CURLUPART_OPTIONS).empty())
    return fail("URL with user info is not accepted: give only scheme, host, port and path");
  // Paths are appended to the base, so a query or fragment would swallow them.
  if (!urlPart(parsed.get(), CURLUPART_QUERY).empty() || !urlPart(parsed.get(), CURLUPART_FRAGMENT).empty())
    return unsupported("a base URL takes no query or fragment");
  const std::string host = urlPart(parsed.get(), CURLUPART_HOST);
  if (host.empty()) return fail("URL without host: " + quote(shown));
  if (scheme == "http" && !isLoopbackHost(host))
    return fail("refusing plain http to non-loopback host " + quote(host) + ": use https");

  // The parser's own spelling, so the requests go exactly where was checked.
  std::string normal = urlPart(parsed.get(), CURLUPART_URL);
  while (normal.ends_with('/')) normal.pop_back();
  return normal;
}

}  // namespace fodrik::http
