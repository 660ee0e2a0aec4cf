#pragma once
// A small libcurl wrapper shared by the service clients: one POST, whole-request
// time-out, no automatic content decoding, no retries.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace fodrik::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  long status = 0;
  Headers headers;   // names as sent by the peer
  std::string body;  // empty when a body sink was given
  std::string header(std::string_view name) const;  // case-insensitive; "" when absent
};

struct Request {
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};
  // When set, the body is streamed here instead of into Response::body; a
  // false return aborts the transfer with a write error.
  std::function<bool(std::string_view chunk)> bodySink;
};

// Errors carry libcurl's own text. A non-2xx status is not an error here.
Result<Response> post(const Request& request);

// Base URL of one of the service's hosts. Only https is accepted, or plain
// http to a loopback host (tests and demos run a local fake): "localhost",
// 127.0.0.0/8 or ::1, as libcurl parses the host. No user info, query or
// fragment; errors never quote user info. Returned in libcurl's normal form
// without trailing slashes.
Result<std::string> checkBaseUrl(std::string_view url);

}  // namespace fodrik::http
