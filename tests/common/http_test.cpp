#include "common/http.h"

#include <gtest/gtest.h>

#include "support/scoped.h"

namespace fodrik::http {
namespace {

// What each base URL is taken as: the URL requests are built on, or the
// start of the refusal. Plain http must reach only this machine however the
// host is spelled, since the token (and at login the password) travels with it.
TEST(BaseUrl, PlainHttpOnlyToLoopbackAsLibcurlReadsTheHost) {
  struct Case {
    const char* url;
    const char* want;  // accepted form, or "!" + error prefix
  };
  const Case cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {"https://api.example.com/base//", "https://api.example.com/base"},
      {"HTTPS://Api.Example.com", "https://Api.Example.com"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.255.0.9", "http://127.255.0.9"},
      {"http://localhost:9", "http://localhost:9"},
      {"HTTP://LOCALHOST:9", "http://LOCALHOST:9"},
      {"http://localhost.:9", "http://localhost.:9"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"http://[::ffff:127.0.0.1]:9", "http://[::ffff:127.0.0.1]:9"},
      // Short and hexadecimal IPv4 forms name 127.0.0.1; curl connects there.
      {"http://127.1:9", "http://127.0.0.1:9"},
      {"http://0x7f.1", "http://127.0.0.1"},
      // Percent-encoding is decoded before the check, both ways.
      {"http://%6c%6fcalhost:9", "http://localhost:9"},
      {"http://evil%2eexample", "!refusing plain http to non-loopback host \"evil.example\""},
      // The host is what follows the user info, not what precedes the last ":".
      {"http://127.0.0.1:80@remote.example/", "!URL with user info is not accepted"},
      {"http://127.0.0.1%2f@remote.example/", "!URL with user info is not accepted"},
      {"https://user:secret@api.example.com", "!URL with user info is not accepted"},
      {"http://remote.example:80#@127.0.0.1", "!unsupported URL"},
      {"http://127.0.0.1?x=1", "!unsupported URL"},
      {"http://example.com", "!refusing plain http to non-loopback host \"example.com\""},
      {"http://127.0.0.1.evil.example", "!refusing plain http"},
      {"http://127.0.0.1.", "!refusing plain http"},  // not an address: it would go to the resolver
      {"http://foo.localhost", "!refusing plain http"},
      {"http://0.0.0.0", "!refusing plain http"},
      {"http://[::2]", "!refusing plain http"},
      {"http://[fe80::1%25lo]", "!refusing plain http"},
      {"ftp://127.0.0.1", "!unsupported URL"},
      {"api.example.com", "!unsupported URL"},
      {"http://", "!unsupported URL"},
      {"http://:80", "!URL without host"},
      {"http:///x", "!URL without host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = checkBaseUrl(c.url);
    const std::string_view want = c.want;
    if (want.starts_with('!')) {
      ASSERT_FALSE(got) << *got;
      EXPECT_TRUE(got.error().message.starts_with(want.substr(1))) << got.error().message;
      EXPECT_EQ(got.error().message.find("secret"), std::string::npos) << got.error().message;
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, want);
    }
  }
}

}  // namespace
}  // namespace fodrik::http
