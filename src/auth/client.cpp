/*
 * Builds and posts the two token requests, a password login and a refresh, and turns the reply
 * into a TokenResponse. Login and RefreshToken each form-encode a body and assemble their headers,
 * then pass both to exchange, which checks the base URL, posts, unpacks a gzip reply, tests the
 * status and only then parses. Each failure comes back as an error whose prefix names the step.
 * The device identifier and the account are settled in New and do not change between calls, so the
 * two requests need no order.
 */
#include "auth/client.h"

#include <zlib.h>

#include <map>

#include "common/app_identity.h"
#include "common/http.h"
#include "common/log.h"
#include "record/json_record.h"
#include "record/parse.h"

namespace fodrik::auth {

namespace {

constexpr std::string_view kFallbackDeviceID = "fodrik-mcp-device-id";
constexpr std::string_view kContentType = "application/x-www-form-urlencoded; charset=utf-8";

// Form encoding with keys in ascending order (std::map) and blanks as "+".
std::string formEncode(const std::map<std::string, std::string>& values) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto escape = [](std::string& out, std::string_view s) {
    // Bytes are read as unsigned so that those above 0x7f give a table index of 0 to 15; "é" in
    // UTF-8 (0xC3 0xA9) becomes "%C3%A9".
    for (unsigned char c : s) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        // A literal plus (0x2B) must go out as "%2B", since a bare "+" stands for a blank.
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0f]);
      }
    }
  };
  std::string out;
  for (const auto& [k, v] : values) {
    // After the first pair `out` holds at least "=", so this test works even for an empty key and
    // value.
    if (!out.empty()) out.push_back('&');
    escape(out, k);
    out.push_back('=');
    escape(out, v);
  }
  return out;
}

// Ends the zlib stream on every way out of gunzip. `open` is set only once inflateInit2 has
// succeeded, so a stream that never started is not ended; the zeroed `z` selects zlib's default
// allocators.
struct Inflater {
  z_stream z{};
  bool open = false;
  ~Inflater() {
    if (open) inflateEnd(&z);
  }
};

// Ten bytes is the length of the fixed gzip header, so a shorter remainder is refused even when
// its first bytes match.
bool gzipMagic(std::string_view data) {
  return data.size() >= 10 && static_cast<unsigned char>(data[0]) == 0x1f &&
         static_cast<unsigned char>(data[1]) == 0x8b && data[2] == 8;
}

// Decodes a gzip body, including one of several concatenated members.
// Failing to recognise the first header is the reader failing to start; any
// later fault is a read error.
Result<std::string> gunzip(std::string_view data, bool& started) {
  started = false;
  if (data.empty()) return fail("EOF");
  if (!gzipMagic(data)) return fail("gzip: invalid header");
  // Set before zlib starts, so a failed inflateInit2 is reported by exchange as "reading
  // response".
  started = true;
  Inflater inf;
  // Adding 16 to the window bits makes zlib expect the gzip wrapper and check its trailing
  // checksum and length.
  if (inflateInit2(&inf.z, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot initialise decoder");
  inf.open = true;
  inf.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  inf.z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  for (;;) {
    inf.z.next_out = reinterpret_cast<Bytef*>(buf);
    inf.z.avail_out = sizeof buf;
    const int rc = inflate(&inf.z, Z_NO_FLUSH);
    // Output is kept before `rc` is examined because the last bytes arrive together with
    // Z_STREAM_END. With 16000 bytes of the buffer left unused, 384 are appended.
    out.append(buf, sizeof buf - inf.z.avail_out);
    if (rc == Z_STREAM_END) {
      if (inf.z.avail_in == 0) return out;
      const std::string_view rest(reinterpret_cast<const char*>(inf.z.next_in), inf.z.avail_in);
      if (!gzipMagic(rest)) return fail("gzip: invalid header");
      // The reset keeps the gzip mode and the input position, so the next pass starts at the
      // following member and its text is added to the same `out`.
      inflateReset(&inf.z);
      continue;
    }
    // The output buffer is empty at each call, so no progress with no input left means the body
    // was cut short. This must precede the general test, which would call it corrupt data.
    if (rc == Z_BUF_ERROR && inf.z.avail_in == 0) return fail("unexpected EOF");
    if (rc != Z_OK) return fail(std::string("gzip: ") + (inf.z.msg ? inf.z.msg : "corrupt data"));
  }
}

// The reader's messages never quote the body, which holds tokens.
Result<TokenResponse> parseTokenResponse(std::string_view body) {
  auto j = record::parse(body);
  if (!j) return std::unexpected(j.error());
  return record::decode<TokenResponse>(*j);
}

Result<TokenResponse> exchange(const Account& account, const std::string& path, http::Headers headers,
                               std::string body, std::string_view refusal) {
  auto base = http::checkBaseUrl(account.url);
  if (!base) return fail("creating request: FODRIK_ACCOUNT_URL", base.error());

  http::Request request;
  request.url = *base + path;
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.timeout = account.timeout;
  auto response = http::post(request);
  if (!response) return fail("making request", response.error());

  std::string text;
  // Unpacking comes before the status test because a refusal's text, which may be compressed too,
  // goes into the error message.
  if (response->header("Content-Encoding") == "gzip") {
    bool started = false;
    auto decoded = gunzip(response->body, started);
    if (!decoded) return fail(started ? "reading response" : "creating gzip reader", decoded.error());
    text = std::move(*decoded);
  } else {
    text = std::move(response->body);
  }

  if (response->status != 200)
    return fail(std::string(refusal) + " (status " + std::to_string(response->status) + "): " + text);
  auto parsed = parseTokenResponse(text);
  if (!parsed) return fail("parsing response", parsed.error());
  return parsed;
}

http::Headers commonHeaders() {
  return {{"Content-Type", std::string(kContentType)},
          {"User-Agent", std::string(app_identity::kUserAgent)},
          {"x-Fodrik-Device-Type", std::string(app_identity::kDeviceType)},
          {"x-Fodrik-Version", std::string(app_identity::kVersion)}};
}

}  // namespace

// A given identifier is used as it is, without touching device.json. The fixed one is the last
// resort, so that a login can still be tried when the file can be neither read nor created.
Client Client::New(std::string deviceID, Account account) {
  if (deviceID.empty()) {
    if (auto id = GetOrCreateDeviceID()) {
      deviceID = std::move(*id);
    } else {
      log::warning("no device identifier (" + id.error().message + "); logging in with the fixed one");
      deviceID = std::string(kFallbackDeviceID);
    }
  }
  return Client(std::move(deviceID), std::move(account));
}

Result<TokenResponse> Client::Login(std::string_view username, std::string_view password) const {
  // The order written here does not matter: the map sorts the keys, so the body is sent as
  // grant_type, password, username.
  std::string body = formEncode(
      {{"grant_type", "password"}, {"username", std::string(username)}, {"password", std::string(password)}});
  http::Headers headers = commonHeaders();
  headers.insert(headers.end(), {{"x-Fodrik-Device", deviceID_},
                                 {"x-Fodrik-HoursFromGMT", std::string(app_identity::kHoursFromGMT)},
                                 {"Accept", std::string(app_identity::kAccept)},
                                 {"Accept-Language", std::string(app_identity::kAcceptLanguage)},
                                 {"Accept-Encoding", std::string(app_identity::kAcceptEncoding)},
                                 {"Cache-Control", std::string(app_identity::kCacheControl)},
                                 {"Connection", "keep-alive"},
                                 {"Cookie", "fodriklocale=en-US"}});
  return exchange(account_, "/account/login", std::move(headers), std::move(body), "authentication failed");
}

// Sends the old access token along with the refresh token. Unlike Login, it sends no device
// identifier header.
Result<TokenResponse> Client::RefreshToken(std::string_view refreshToken, std::string_view accessToken) const {
  std::string body = formEncode({{"grant_type", "refresh_token"},
                                 {"refresh_token", std::string(refreshToken)},
                                 {"access_token", std::string(accessToken)}});
  http::Headers headers = commonHeaders();
  headers.insert(headers.end(), {{"x-Fodrik-HoursFromGMT", std::string(app_identity::kHoursFromGMT)},
                                 {"Accept", std::string(app_identity::kAccept)},
                                 {"Accept-Language", std::string(app_identity::kAcceptLanguage)},
                                 {"Cache-Control", std::string(app_identity::kCacheControl)},
                                 {"Accept-Encoding", std::string(app_identity::kAcceptEncoding)}});
  return exchange(account_, "/auth/token", std::move(headers), std::move(body), "token refresh failed");
}

}  // namespace fodrik::auth
