#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "record/canonical.h"
#include "record/json_record.h"
#include "record/test_records.h"

namespace fodrik::record {
namespace {

using namespace fodrik::testrecords;

TEST(Schema, DerivedFromTheOneDescription) {
  EXPECT_EQ(canonical(inputSchema<WeightArgs>()),
            R"x({"additionalProperties":false,"properties":{"days":{"description":"Number of days of weight )x"
            R"x(history to retrieve (default 28)","type":"integer"}},"type":"object"})x");
  EXPECT_EQ(canonical(inputSchema<NoArgs>()), R"({"additionalProperties":false,"type":"object"})");
  // Output schemas: nested records and lists, required keys in field order, no descriptions.
  EXPECT_EQ(canonical(outputSchema<EntriesResult>()),
            R"({"additionalProperties":false,"properties":{"count":{"type":"integer"},"entries":{"items":)"
            R"({"additionalProperties":false,"properties":{"date":{"type":"string"},"weight_lbs":{"type":)"
            R"("number"}},"required":["date","weight_lbs"],"type":"object"},"type":"array"},"note":{"type":)"
            R"("string"}},"required":["entries","count"],"type":"object"})");
}

// A default is shown in the schema and put in by the decoder, so a handler
// never sees the value that stands for it.
TEST(Default, ShownInTheSchemaAndPutInByTheDecoder) {
  EXPECT_EQ(canonical(inputSchema<WindowArgs>()["properties"]),
            R"x({"days":{"default":30,"description":"Days (default 30)","type":"integer"},)x"
            R"x("tolerance":{"default":0.1,"description":"Tolerance (default 0.1)","type":"number"}})x");
  EXPECT_FALSE(inputSchema<WindowArgs>().contains("required"));
  EXPECT_FALSE(outputSchema<WindowArgs>()["properties"]["days"].contains("default"));
  struct Case {
    const char* args;
    std::int64_t days;
    double tolerance;
  };
  const Case cases[] = {
      {"{}", 30, 0.1},
      {R"({"days":0,"tolerance":0})", 30, 0.1},
      {R"({"days":-3,"tolerance":-0.5})", 30, -0.5},
      {R"({"days":7,"tolerance":0.2})", 7, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto got = decode<WindowArgs>(Json::parse(c.args));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->days, c.days);
    EXPECT_EQ(got->tolerance, c.tolerance);
  }
}

// An optional member keeps whether its key was there; its schema is that of
// the plain member, so input and output schemas do not change with it.
TEST(Optional, KeepsPresenceWithTheSameSchema) {
  EXPECT_EQ(inputSchema<GivenAmounts>(), inputSchema<Amounts>());
  EXPECT_EQ(outputSchema<GivenAmounts>(), outputSchema<Amounts>());

  auto given = decode<GivenAmounts>(Json::parse(R"({"name":"tea","sugars_g":0})"));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->fat_g, std::nullopt) << "left out";
  EXPECT_EQ(given->sugars_g, std::optional(0.0)) << "sent as 0";
  EXPECT_EQ(canonical(*encode(*given)), R"({"name":"tea","sugars_g":0})") << "a 0 held is written";
  auto plain = decode<Amounts>(Json::parse(R"({"name":"tea","sugars_g":0})"));
  EXPECT_EQ(canonical(*encode(*plain)), R"({"name":"tea"})");

  EXPECT_EQ(decode<GivenAmounts>(Json::parse(R"({"fat_g":null})"))->fat_g, std::nullopt);
  EXPECT_EQ(decode<GivenAmounts>(Json::parse(R"({"fat_g":2.5})"))->fat_g, std::optional(2.5));
  auto wrong = decode<GivenAmounts>(Json::parse(R"({"fat_g":"2"})"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, R"(cannot decode string into field "fat_g" of type number)");
  GivenAmounts infinite{.name = "x", .fat_g = std::numeric_limits<double>::infinity(), .sugars_g = {}};
  EXPECT_FALSE(encode(infinite)) << "the held value is encoded as the plain one is";
}

TEST(Canonical, NumbersStringsAndOrder) {
  struct Case {
    Json value;
    const char* text;
  };
  const Case cases[] = {
      {1, "1"},
      {1.0, "1"},
      {1.5, "1.5"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {123456.789, "123456.789"},
      {2350.0, "2350"},
      {-0.7, "-0.7"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854776000"},
      {9007199254740993.0, "9007199254740992"},
      {Json::parse(R"({"b":1,"a":{"z":[],"B":null},"A":true})"), R"({"A":true,"a":{"B":null,"z":[]},"b":1})"},
      {"tab\there \"q\" \\ <>&", R"("tab\there \"q\" \\ \u003c\u003e\u0026")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x8d\x95", "\"caf\xc3\xa9 \xf0\x9f\x8d\x95\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(canonical(c.value), c.text);
  }
  // Text that is not valid UTF-8 still yields valid JSON.
  std::string bad = "a\xff";
  std::string out;
  appendQuoted(out, bad);
  EXPECT_EQ(out, R"("a\ufffd")");
}

}  // namespace
}  // namespace fodrik::record
