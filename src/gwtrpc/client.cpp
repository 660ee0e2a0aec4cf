/*
 * Sends finished request texts to the service over HTTP and converts identifiers and times to the
 * forms those texts use. A client comes only from New, which checks the web address and keeps just
 * its origin; httpRequest then builds every URL and the origin headers from that. Call posts what
 * httpRequest builds and judges the reply by its body. The free functions below hold no state and
 * turn identifiers between hex text and signed bytes.
 */
#include "gwtrpc/client.h"

#include <cstdio>
#include <cstdlib>

#include "common/log.h"
#include "common/random.h"

namespace fodrik::gwtrpc {

namespace {


// scheme://host[:port] of a checked base URL, without any path.
std::string originOf(const std::string& url) {
  const auto scheme = url.find("://");
  const auto path = url.find('/', scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Drops dashes wherever they stand, so their positions are not checked.
std::string withoutDashes(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != '-') s.push_back(c);
  return s;
}

}  // namespace

// moduleBase_ is built from the member origin_, as the parameter has been moved from by then;
// origin_ must therefore stay declared before it.
Client::Client(std::shared_ptr<const SharedToken> token, std::string origin, Options options)
    : token_(std::move(token)),
      origin_(std::move(origin)),
      moduleBase_(origin_ + "/web/"),
      options_(std::move(options)) {}

Result<std::shared_ptr<Client>> Client::New(std::shared_ptr<const SharedToken> token, Options options) {
  Result<std::string> url = http::checkBaseUrl(options.webUrl);
  if (!url) return fail("web URL", url.error());
  // Filled in here so that the generator is never empty in a finished client.
  if (!options.newEntryId) options.newEntryId = generateEntryUUID;
  return std::shared_ptr<Client>(new Client(std::move(token), originOf(*url), std::move(options)));
}

std::int64_t Client::nowMillis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(nowFrom(options_.clock).time_since_epoch()).count();
}

http::Request Client::httpRequest(std::string_view request) const {
  // Read anew for each request, and once, so that both cookies carry the same value.
  const std::string token = token_->get();
  http::Request req;
  req.url = origin_ + "/web/service";
  req.body = std::string(request);
  req.timeout = options_.timeout;
  req.headers = {
      {"Cookie", "fdauth=" + token + "; fn_auth=" + token},
      {"Content-Type", "text/x-gwt-rpc; charset=UTF-8"},
      {"X-GWT-Module-Base", moduleBase_},
      {"X-GWT-Permutation", std::string(kPermutation)},
      {"User-Agent",
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/143.0.0.0 Safari/537.36"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Origin", origin_},
      {"Referer", origin_ + "/"},
  };
  return req;
}

Result<std::string> Client::Call(std::string_view request) const {
  auto resp = http::post(httpRequest(request));
  if (!resp) return fail("making request", resp.error());
  // Only the body tells success: the service answers failures with 200 too.
  if (resp->body.size() >= 4 && resp->body.starts_with("//OK")) return std::move(resp->body);
  return fail("GWT-RPC error: " + resp->body);
}

SignedBytes generateEntryUUID() {
  unsigned char buf[16];
  // Only a system without getrandom and /dev/urandom gets here; a made-up
  // identifier could overwrite another entry, so stop instead.
  if (auto r = randomBytes(buf, sizeof buf); !r) {
    log::line("Fatal: no random entry identifier: " + r.error().message);
    std::abort();
  }
  SignedBytes out{};
  // Bytes above 127 wrap to negative: 200 becomes -56.
  for (std::size_t i = 0; i < 16; ++i) out[i] = buf[i] <= 127 ? buf[i] : buf[i] - 256;
  return out;
}

SignedBytes hexToSignedBytes(std::string_view text) {
  const std::string s = withoutDashes(text);
  SignedBytes out{};
  if (s.size() != 32) return out;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hexDigit(s[2 * i]);
    const int lo = hexDigit(s[2 * i + 1]);
    // A bad pair leaves its 0 in place and the rest is still read, so the result alone cannot show
    // a failure; isHexIdentifier can.
    if (hi < 0 || lo < 0) continue;
    const int v = hi * 16 + lo;
    out[i] = v > 127 ? v - 256 : v;
  }
  return out;
}

bool isHexIdentifier(std::string_view text) {
  const std::string s = withoutDashes(text);
  if (s.size() != 32) return false;
  for (char c : s)
    if (hexDigit(c) < 0) return false;
  return true;
}

std::string bytesToHex(std::span<const int> bytes) {
  std::string out;
  char buf[16];
  for (int v : bytes) {
    // Undoes the signed form: -1 becomes 255 and prints as "ff". Negative values must not lie
    // below -128.
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(v < 0 ? v + 256 : v));
    out += buf;
  }
  return out;
}

std::string encodeGWTLong(std::int64_t millis) {
  static constexpr std::string_view kDigits = "$0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  if (millis == 0) return "$";
  if (millis < 0) return "";
  std::string out;
  // Remainders come lowest first, so each goes to the front: 1000 gives 40 ("c"), then 15 ("E"),
  // hence "Ec". Zero would skip the loop and is answered above.
  for (auto n = static_cast<std::uint64_t>(millis); n > 0; n /= 64) out.insert(out.begin(), kDigits[n % 64]);
  return out;
}

}  // namespace fodrik::gwtrpc
