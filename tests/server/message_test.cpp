/*
 * Checks that parseMessage keeps an id as its source text and forgives a number beyond double
 * range only inside params.arguments, where it becomes null and is noted in argumentsError.
 */
#include "server/message.h"

#include <gtest/gtest.h>

#include <string>

namespace fodrik::server {
namespace {

TEST(Message, KeepsTheIdAsWrittenAndToleratesOverflowOnlyInArguments) {
  for (std::string id : {"9223372036854775808", "18446744073709551615", "-9223372036854775808", "1.50", "1e2",
                         "123456789012345678901234567890"}) {
    auto m = parseMessage(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping","params":{"id":7}})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->idText, id);
  }

  // Both numbers become null, but argumentsError names only the first, 1e400.
  auto m = parseMessage(R"({"id":1,"params":{"name":"t","arguments":{"a":[1e400],"b":-1e999}}})");
  ASSERT_TRUE(m) << m.error().message;
  ASSERT_TRUE(m->argumentsError);
  EXPECT_EQ(m->argumentsError->message, "number 1e400 is out of range");
  EXPECT_EQ(m->value["params"]["arguments"], Json::parse(R"({"a":[null],"b":null})"));

  // Near misses: `arguments` is special only as a direct member of a top-level params object, so
  // elsewhere the same number fails the whole line.
  for (std::string line :
       {R"({"id":1e400})", R"({"params":{"_meta":{"arguments":1e400}}})",
        R"({"params":{"arguments":{}},"arguments":1e400})", R"({"x":{"params":{"arguments":1e400}}})",
        R"({"params":[{"arguments":1e400}]})"}) {
    SCOPED_TRACE(line);
    auto r = parseMessage(line);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("number out of range"), std::string::npos) << r.error().message;
  }
}

}  // namespace
}  // namespace fodrik::server
