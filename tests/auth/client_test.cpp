/*
 * Checks what the account client puts on the wire and what it makes of the answers, against a fake
 * HTTP service started for each test. A test configures the fake's account, makes a client for its
 * URL, calls Login or RefreshToken, then compares the returned tokens or error with the request
 * the fake recorded. Bodies and headers are compared as exact text, so a change in encoding or
 * field order fails here. The error prefixes tell the stages apart: creating the request, sending
 * it, the status, decompression and parsing.
 */
#include "auth/client.h"

#include <filesystem>

#include "auth/fixture.h"
#include "fake_service/fake_service.h"

namespace fodrik::auth {
namespace {

using authtest::ScopedEnv;

// Each test gets its own fake service and so an empty request log, which onlyRequest() depends on.
class ClientTest : public authtest::HomeTest {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // service that did not start. The URL is read only after the start.
    ASSERT_GT(fake_.start(), 0);
    account_.url = fake_.url();
  }

  Client client(std::string deviceID) const { return Client::New(std::move(deviceID), account_); }

  // The list is kept in a member so that the returned reference outlives this call; the next call
  // replaces it. If nothing was recorded, the failure is noted and a blank request is returned,
  // because front() on an empty vector is undefined.
  const fake::RecordedRequest& onlyRequest() {
    requests_ = fake_.requests();
    EXPECT_EQ(requests_.size(), 1u);
    if (requests_.empty()) requests_.resize(1);
    return requests_.front();
  }

  // Absence becomes a text of its own, so one table can list the headers that must be sent and
  // those that must not.
  static std::string header(const fake::RecordedRequest& r, const std::string& name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? "(absent)" : it->second;
  }

  fake::FakeService fake_;
  Account account_;
  std::vector<fake::RecordedRequest> requests_;
};

TEST_F(ClientTest, LoginRequest) {
  // The password is made of characters that form encoding has to change: & becomes %26, = becomes
  // %3D, + becomes %2B, the space becomes + and % becomes %25. Sent raw, the & would end the field
  // early.
  const std::string password = "p&ss=w+rd 1%";
  fake_.configure({{"account", {{"username", "jane.doe@example.com"}, {"password", password}}}});

  auto r = client("dev-123").Login("jane.doe@example.com", password);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->access_token, "fake-access-token-1");
  EXPECT_EQ(r->refresh_token, "fake-refresh-token-1");
  EXPECT_EQ(r->token_type, "Bearer");
  EXPECT_EQ(r->expires_in, 3600);

  const auto& req = onlyRequest();
  EXPECT_EQ(req.path, "/account/login");
  // The fields are in alphabetical order, and the comparison as one string holds the client to it.
  EXPECT_EQ(req.body, "grant_type=password&password=p%26ss%3Dw%2Brd+1%25&username=jane.doe%40example.com");
  const std::pair<const char*, const char*> kHeaders[] = {
      {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
      {"User-Agent", "Fodrik!/17.6.300.5220 (iOS 26.1; iPhone17,2)"},
      {"x-Fodrik-Device-Type", "iPhone"},
      {"x-Fodrik-Version", "17.6.300.5220"},
      {"x-Fodrik-Device", "dev-123"},
      {"x-Fodrik-HoursFromGMT", "-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br"},
      {"Cache-Control", "no-cache"},
      {"Connection", "keep-alive"},
      {"Cookie", "fodriklocale=en-US"},
  };
  for (const auto& [name, value] : kHeaders) EXPECT_EQ(header(req, name), value) << name;
}

TEST_F(ClientTest, RefreshRequest) {
  // The answer lacks one expected key and carries an unknown one; neither may make the refresh
  // fail.
  fake_.configure({{"account", {{"drop_keys", {"refresh_token"}}, {"extra_keys", {{"scope", "all"}}}}}});

  auto r = client("dev-123").RefreshToken("ref/1 x", "old-access");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->access_token, "fake-access-token-1");
  EXPECT_EQ(r->refresh_token, "") << "an answer without refresh_token is returned as it came";

  const auto& req = onlyRequest();
  EXPECT_EQ(req.path, "/auth/token");
  // The old access token travels with the refresh token. In the latter the slash becomes %2F and
  // the space a plus.
  EXPECT_EQ(req.body, "access_token=old-access&grant_type=refresh_token&refresh_token=ref%2F1+x");
  // Unlike a login, a refresh sends no device identifier, Connection or Cookie header; the last
  // three rows pin that down.
  const std::pair<const char*, const char*> kHeaders[] = {
      {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
      {"User-Agent", "Fodrik!/17.6.300.5220 (iOS 26.1; iPhone17,2)"},
      {"x-Fodrik-Device-Type", "iPhone"},
      {"x-Fodrik-Version", "17.6.300.5220"},
      {"x-Fodrik-HoursFromGMT", "-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Cache-Control", "no-cache"},
      {"Accept-Encoding", "gzip, deflate, br"},
      {"x-Fodrik-Device", "(absent)"},
      {"Connection", "(absent)"},
      {"Cookie", "(absent)"},
  };
  for (const auto& [name, value] : kHeaders) EXPECT_EQ(header(req, name), value) << name;
}

TEST_F(ClientTest, Failures) {
  struct Case {
    nlohmann::json settings;
    bool refresh;
    const char* error;
    // Exact comparison suits messages that can be predicted in full. The others end in text from
    // the fake or the parser, so only their start is checked.
    bool exact;  // else a prefix
  };
  // Success codes other than 200 count as failures too, as 201 and 204 show, and the body is
  // appended even when empty. Both out-of-range numbers are reported at byte 33, because the text
  // before the number, from the opening brace to the colon after expires_in, is 33 bytes long.
  // 1e400 and 400 nines both exceed the largest double, about 1.8e308.
  const Case kCases[] = {
      {{{"login_status", 401}, {"login_body", R"({"error":"invalid_grant"})"}},
       false,
       R"(authentication failed (status 401): {"error":"invalid_grant"})",
       true},
      {{{"login_status", 201}, {"login_body", "created"}}, false, "authentication failed (status 201): created", true},
      {{{"login_status", 204}, {"login_body", ""}}, false, "authentication failed (status 204): ", true},
      {{{"password", "other"}}, false, "authentication failed (status 401): {", false},
      {{{"refresh_status", 500}, {"refresh_body", "boom"}}, true, "token refresh failed (status 500): boom", true},
      {{{"token_body", "<html>"}}, false, "parsing response: invalid JSON at byte ", false},
      {{{"token_body", R"({"access_token":"a","expires_in":3600.5})"}},
       true,
       R"(parsing response: cannot decode number 3600.5 into field "expires_in" of type integer)",
       true},
      {{{"token_body", R"({"access_token":["a"]})"}}, false, "parsing response: cannot decode array", false},
      {{{"token_body", R"({"access_token":"a","expires_in":1e400})"}},
       false,
       "parsing response: invalid JSON at byte 33: number out of range",
       true},
      {{{"token_body", R"({"access_token":"a","expires_in":)" + std::string(400, '9') + "}"}},
       true,
       "parsing response: invalid JSON at byte 33: number out of range",
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.settings.dump());
    // Clearing the account first keeps one case's settings out of the next: a leftover
    // login_status of 204 would otherwise decide the case that only sets a password.
    fake_.configure({{"account", nullptr}});
    fake_.configure({{"account", c.settings}});
    const auto account = client("dev");
    auto r = c.refresh ? account.RefreshToken("r", "a") : account.Login("demo@example.com", "demo-password");
    ASSERT_FALSE(r);
    if (c.exact) EXPECT_EQ(r.error().message, c.error);
    else EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
  }
}

TEST_F(ClientTest, GzipOnlyWhenLabelledExactly) {
  fake_.configure({{"account", {{"gzip", true}, {"extra_keys", {{"padding", std::string(300, 'x')}}}}}});
  auto decoded = client("dev").Login("demo@example.com", "demo-password");
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->access_token, "fake-access-token-1");

  // The label is compared with case, so "GZIP" is not recognised: the body stays compressed and
  // fails as JSON.
  fake_.configure({{"account", {{"content_encoding", "GZIP"}}}});
  auto raw = client("dev").RefreshToken("r", "a");
  ASSERT_FALSE(raw);
  EXPECT_TRUE(raw.error().message.starts_with("parsing response: ")) << raw.error().message;

  // The reverse: the label is right but the body is plain, so the gzip reader rejects it before
  // any parsing.
  fake_.configure({{"account", {{"gzip", false}, {"content_encoding", "gzip"}}}});
  auto plain = client("dev").Login("demo@example.com", "demo-password");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "creating gzip reader: gzip: invalid header");

}

TEST_F(ClientTest, TransportFailures) {
  {
    // The URL is refused while the request is being built, and the message names the setting to
    // change.
    auto r = Client::New("dev", {.url = "http://account.example.com"}).Login("u", "p");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("creating request: FODRIK_ACCOUNT_URL: ")) << r.error().message;
  }
  // The address is taken before the service stops, so the request goes to a URL where nothing
  // answers any more.
  const std::string url = fake_.url();
  fake_.stop();
  auto r = Client::New("dev", {.url = url}).RefreshToken("r", "a");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("making request: ")) << r.error().message;
}

TEST_F(ClientTest, DeviceIdentifierAtLogin) {
  // An empty identifier makes the client take the stored one, so asking for it afterwards must
  // return the same value.
  auto fromFile = client("");
  auto stored = GetOrCreateDeviceID();
  ASSERT_TRUE(stored);
  EXPECT_EQ(fromFile.deviceID(), *stored);

  // HOME now names a regular file, under which no directory can be made. With no place to store an
  // identifier, the client falls back to a fixed one and the login still goes through.
  const std::string fileHome = home_.path() + "/plain-file";
  authtest::writeFile(fileHome, "");
  ScopedEnv home("HOME", fileHome);
  ASSERT_TRUE(client("").Login("demo@example.com", "demo-password"));
  EXPECT_EQ(header(onlyRequest(), "x-Fodrik-Device"), "fodrik-mcp-device-id");
}

}  // namespace
}  // namespace fodrik::auth
