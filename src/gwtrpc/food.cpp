// The food request texts, token by token, and the reader of the search reply.
#include "gwtrpc/food.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <optional>

#include "common/text.h"
#include "gwtrpc/client.h"

namespace fodrik::gwtrpc {

namespace {

// These names go into the requests' string tables through add, without escaping, so they must stay
// free of "|" and backslashes.
constexpr std::string_view kService = "com.fodrik.core.client.service.FodrikRemoteService";
constexpr std::string_view kRequestToken = "com.fodrik.core.client.service.ServiceRequestToken/1076571655";
constexpr std::string_view kUserId = "com.fodrik.core.client.model.UserId/4281239478";
// The zero point of the service's day numbers in Unix milliseconds. Only the delete request needs
// it, because it rebuilds its date from the day number; the save request starts from a calendar
// date.
constexpr std::int64_t kEpochMillis =
    std::chrono::duration_cast<std::chrono::milliseconds>(kServiceEpoch.time_since_epoch()).count();
constexpr std::int64_t kDayMillis = 86400000;

// A request text: every token followed by "|".
class Tokens {
 public:
  // Appends the token as it is, so add("7").add("0") gives 7|0| with a bar after the last token
  // too. Free text must go through str instead, or a "|" inside it would split one token into two
  // and shift those that follow.
  Tokens& add(std::string_view t) {
    out_.append(t).push_back('|');
    return *this;
  }
  Tokens& add(std::initializer_list<std::string_view> ts) {
    for (auto t : ts) add(t);
    return *this;
  }
  Tokens& num(std::int64_t v) { return add(std::to_string(v)); }
  Tokens& g(double v) { return add(formatG(v)); }
  Tokens& str(std::string_view s) { return add(escapeString(s)); }
  // One signed decimal token per byte, with no length in front. The callers write the array's type
  // index and its length of 16 first.
  Tokens& bytes(const SignedBytes& b) {
    for (int v : b) num(v);
    return *this;
  }
  // One map entry of the nutrient table: measurement key and its Double.
  Tokens& nutrient(std::string_view measurement, std::string_view dbl, int key, double value) {
    // The tokens go key type, key, value type, value: nutrient("24", "25", 9, 120) writes
    // 24|9|25|120|.
    add(measurement).num(key).add(dbl).g(value);
    return *this;
  }
  // Moves the buffer out, so it can be called only on an expiring object. Callers write
  // std::move(t).text() and must not use the builder afterwards.
  std::string text() && { return std::move(out_); }

 private:
  std::string out_;
};

// Milliseconds of a calendar date at 00:00:00 UTC.
std::int64_t dateMillis(LocalDay d) { return d.time_since_epoch().count() * kDayMillis; }

// A signed decimal in -128..127, or nothing.
std::optional<int> smallInteger(std::string_view s) {
  s = trimSpace(s);
  // from_chars accepts a minus sign but not a plus, so the plus is dropped by hand.
  if (s.starts_with('+')) s.remove_prefix(1);
  int v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The pointer test demands that the whole text was read: "12" passes, while "12a" and "1.5" stop
  // early and are refused. The range test refuses 128, which no signed byte can hold.
  if (s.empty() || ec != std::errc{} || ptr != s.data() + s.size() || v < -128 || v > 127) return std::nullopt;
  return v;
}

}  // namespace

// Escaping the backslash as well keeps the result unambiguous: a|b becomes a\!b, while a literal
// a\!b becomes a\\!b. Other bytes, UTF-8 sequences included, pass through unchanged.
std::string escapeString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '|':
        out += "\\!";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Prints in scientific form first, because that yields the decimal exponent which picks the final
// form. 1234.5 gives 1.2345e+03, exponent 3, and is printed again as 1234.5; 1500000 has exponent
// 6 and stays 1.5e+06.
std::string formatG(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double. It
  // adds no terminating NUL, so the length comes from the returned pointer.
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view s(buf, sci.ptr - buf);
  int exp = 0;
  const auto e = s.find('e');
  std::string_view es = s.substr(e + 1);
  if (es.starts_with('+')) es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  // The text is copied out of buf here, before the fixed form below overwrites the same buffer.
  if (exp < -4 || exp >= 6) return std::string(s);
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr - buf);
}

std::string formatWhole(double v) {
  // The largest double has 309 digits before the point, so 400 bytes hold it with sign and
  // terminator.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", v);  // the current rounding mode: halves to even
  return buf;
}

// Writes a GWT-RPC request: a header, a string table, then a body that refers to the table by
// position, counting from 1. Adding, removing or moving a table string means renumbering the
// body's references and the count in the header.
std::string Client::buildUpdateFoodPayload(const EntryRequest& e) const {
  // Read once, so both places in the body that carry the current time agree.
  const std::string now = encodeGWTLong(nowMillis());
  // Each call asks for a fresh identifier, so two payloads built from the same entry describe two
  // log entries.
  const SignedBytes newId = options_.newEntryId();
  // The amount in hundreds of grams: 150 g is sent as 1.5.
  const double g100 = e.grams / 100;
  // Table positions of FoodMeasurement and Double, repeated for each nutrient. The delete request
  // has a different table and so different numbers.
  constexpr std::string_view m = "24", d = "25";
  Tokens t;
  // The 27 counts the table strings that follow, from the module base at position 1 to FoodMeasure
  // at 27.
  t.add({"7", "0", "27"});
  t.str(moduleBase_).add(kPermutation).add(kService).add("updateFoodLogEntry").add(kRequestToken);
  t.add("com.fodrik.core.client.model.FoodLogEntry/264522954").add(kUserId).str(e.userName);
  // The category is string 10, the locale 11 and the food name 12.
  t.add("com.fodrik.core.client.model.FoodIdentifier/2763145970").str(e.foodCategory).add("en-US").str(e.foodName);
  t.add({"com.fodrik.core.client.model.interfaces.FoodProductType/2860616120",
         "com.fodrik.healthdata.model.shared.Verification/3485154600",
         "com.fodrik.core.client.model.SimplePrimaryKey/3621315060", "[B/3308590456",
         "com.fodrik.core.client.model.FoodLogEntryContext/4082213671",
         "com.fodrik.core.shared.model.DayDate/1611136587", "java.util.Date/3385151746",
         "com.fodrik.core.client.model.interfaces.FoodLogEntryType/1152459170",
         "com.fodrik.core.client.model.FoodServing/1858865662", "com.fodrik.core.client.model.FoodNutrients/1097231324",
         "java.util.HashMap/1797211028", "com.fodrik.healthdata.model.shared.food.FoodMeasurement/2371921172",
         "java.lang.Double/858496421", "com.fodrik.core.client.model.FoodServingSize/63998910",
         "com.fodrik.core.client.model.FoodMeasure/1457474932"});
  // Body.
  t.add({"1", "2", "3", "4", "2", "5", "6", "5", "0", "7"}).num(e.userId).add("8").num(e.timezoneHours);
  t.add({"6", "9", "-1", "10", "11", "12", "0", "13", "0", "9040", "14", "2"}).add(now);
  // Positions 15 and 16 are SimplePrimaryKey and its byte array type "[B"; the second 16 is the
  // array length, matching the 32 hex digits of the identifier.
  t.add({"15", "16", "16"}).bytes(hexToSignedBytes(e.foodId));
  // The calendar date goes out in milliseconds and the day number follows on the next line, so the
  // caller must set entryDate and dayNumber to the same day.
  t.add({"17", "0", "18", "19"}).add(encodeGWTLong(dateMillis(e.entryDate)));
  t.num(e.dayNumber).num(e.timezoneHours).add({"0", "-1", "-1", "0", "0", "0", "20"}).num(e.mealType);
  // The 23 is the HashMap and 28 its number of entries. It must equal the number of nutrient calls
  // below, or the reader would take the wrong tokens for map entries.
  t.add({"0", "21", "22", "1"}).g(g100).add({"23", "28"});
  t.nutrient(m, d, 9, e.calories).nutrient(m, d, 18, e.fiber).nutrient(m, d, 28, 0).nutrient(m, d, 5, e.cholesterol);
  t.nutrient(m, d, 6, e.saturatedFat).nutrient(m, d, 26, e.sugars).nutrient(m, d, 13, e.protein);
  t.nutrient(m, d, 0, e.grams).nutrient(m, d, 4, e.saturatedFat).nutrient(m, d, 16, 0);
  t.nutrient(m, d, 25, e.saturatedFat).nutrient(m, d, 20, e.carbohydrates).nutrient(m, d, 15, e.fiber);
  // Sodium is held in milligrams and goes out twice: 500 mg is 0.5 under key 23 and 500 under key
  // 22. Cholesterol is handled the same way under keys 24 and 5.
  t.nutrient(m, d, 3, e.fat).nutrient(m, d, 23, e.sodium / 1000).nutrient(m, d, 8, 0).nutrient(m, d, 19, e.protein);
  t.nutrient(m, d, 14, e.fiber).nutrient(m, d, 22, e.sodium).nutrient(m, d, 29, e.grams - 0.09);
  t.nutrient(m, d, 2, 100).nutrient(m, d, 12, e.sugars).nutrient(m, d, 10, e.carbohydrates);
  t.nutrient(m, d, 24, e.cholesterol / 1000).nutrient(m, d, 27, e.carbohydrates).nutrient(m, d, 17, e.sugars);
  t.nutrient(m, d, 21, e.carbohydrates).nutrient(m, d, 11, e.fiber);
  t.add("26").g(g100).add({"1", "27", "5"}).g(g100).add({"1", "1", "0", "P__________"}).add(now);
  // The new entry's own identifier comes last; the one further up belongs to the food.
  t.add({"15", "16", "16"}).bytes(newId);
  return std::move(t).text();
}

// Describes the entry again in full and ends with the identifier of the one to delete. Its table
// has no locale and no Verification but adds FoodLogEntryTypeExtra, so positions from 11 on differ
// from the save request and body lines can't be copied between the two.
std::string Client::buildDeleteFoodPayload(const EntryRequest& e, std::string_view entryId) const {
  const std::string now = encodeGWTLong(nowMillis());
  const double g100 = e.grams / 100;
  constexpr std::string_view m = "23", d = "24";
  Tokens t;
  // Here the table holds 26 strings.
  t.add({"7", "0", "26"});
  t.str(moduleBase_).add(kPermutation).add(kService).add("deleteFoodLogEntry").add(kRequestToken);
  t.add("com.fodrik.core.client.model.FoodLogEntry/264522954").add(kUserId).str(e.userName);
  t.add("com.fodrik.core.client.model.FoodIdentifier/2763145970").str(e.foodCategory).str(e.foodName);
  t.add({"com.fodrik.core.client.model.interfaces.FoodProductType/2860616120",
         "com.fodrik.core.client.model.SimplePrimaryKey/3621315060", "[B/3308590456",
         "com.fodrik.core.client.model.FoodLogEntryContext/4082213671",
         "com.fodrik.core.shared.model.DayDate/1611136587", "java.util.Date/3385151746",
         "com.fodrik.core.client.model.interfaces.FoodLogEntryType/1152459170",
         "com.fodrik.core.client.model.interfaces.FoodLogEntryTypeExtra/4048538730",
         "com.fodrik.core.client.model.FoodServing/1858865662", "com.fodrik.core.client.model.FoodNutrients/1097231324",
         "java.util.HashMap/1797211028", "com.fodrik.healthdata.model.shared.food.FoodMeasurement/2371921172",
         "java.lang.Double/858496421", "com.fodrik.core.client.model.FoodServingSize/63998910",
         "com.fodrik.core.client.model.FoodMeasure/1457474932"});
  // Body.
  t.add({"1", "2", "3", "4", "2", "5", "6", "5", "0", "7"}).num(e.userId).add("8").num(e.timezoneHours);
  t.add({"6", "9", "-1", "10", "0", "11", "0", "12", "0", "14210", "0"}).add(now);
  t.add({"13", "14", "16"}).bytes(hexToSignedBytes(e.foodId));
  // The date comes from the stored day number alone.
  t.add({"15", "0", "16", "17"}).add(encodeGWTLong(kEpochMillis + e.dayNumber * kDayMillis));
  t.num(e.dayNumber).num(e.timezoneHours).add({"0", "-1", "12", "0", "0", "0", "18"}).num(e.mealType);
  // The map announces 30 entries, two more than in the save request, because keys 1 and 7 are sent
  // as well.
  t.add({"19", "3", "20", "21"}).g(g100).g(g100).add({"22", "30"});
  t.nutrient(m, d, 8, 0).nutrient(m, d, 12, 0).nutrient(m, d, 5, 0).nutrient(m, d, 0, e.grams);
  t.nutrient(m, d, 22, e.sodium).nutrient(m, d, 2, 100).nutrient(m, d, 18, e.fiber).nutrient(m, d, 15, e.fiber / 1000);
  t.nutrient(m, d, 9, e.calories).nutrient(m, d, 1, e.grams - 0.5).nutrient(m, d, 11, e.fiber);
  t.nutrient(m, d, 24, e.cholesterol / 1000).nutrient(m, d, 19, e.protein).nutrient(m, d, 21, e.carbohydrates);
  t.nutrient(m, d, 4, e.saturatedFat).nutrient(m, d, 20, e.carbohydrates).nutrient(m, d, 27, e.carbohydrates);
  t.nutrient(m, d, 28, 0).nutrient(m, d, 14, e.fiber).nutrient(m, d, 29, e.grams - 0.1).nutrient(m, d, 17, e.sugars);
  t.nutrient(m, d, 25, e.saturatedFat).nutrient(m, d, 6, e.saturatedFat).nutrient(m, d, 3, e.fat);
  t.nutrient(m, d, 16, 0).nutrient(m, d, 10, e.carbohydrates).nutrient(m, d, 26, e.sugars);
  t.nutrient(m, d, 13, e.protein).nutrient(m, d, 23, e.sodium / 1000).nutrient(m, d, 7, 0);
  t.add("25").g(g100).add({"0", "26", "8"}).g(g100).add(formatWhole(e.grams)).g(g100).add({"0", "Va7zik"}).add(now);
  // The existing entry's identifier stands where the save request puts a newly made one.
  t.add({"13", "14", "16"}).bytes(hexToSignedBytes(entryId));
  return std::move(t).text();
}

// Twelve strings, then the call. In the body, 6 is the number of parameters and 5, 6, 6, 7, 8, 8
// are their types: the request token, two strings, an "I" and two "Z", Java's codes for int and
// boolean.
std::string Client::buildSearchFoodsPayload(std::string_view query, std::int64_t limit, std::int64_t userId,
                                            std::string_view userName, int timezoneHours) const {
  Tokens t;
  t.add({"7", "0", "12"});
  t.str(moduleBase_).add(kPermutation).add(kService).add("searchFoods").add(kRequestToken);
  t.add({"java.lang.String/2004016611", "I", "Z"}).add(kUserId).str(userName).str(query).add("en-US");
  t.add({"1", "2", "3", "4", "6", "5", "6", "6", "7", "8", "8", "5", "0", "9"}).num(userId).add("10");
  // The arguments follow in that order: 11 is the query, 12 the locale, then the limit and two
  // booleans, both 1.
  t.num(timezoneHours).add({"11", "12"}).num(limit).add({"1", "1"});
  return std::move(t).text();
}

Result<void> Client::UpdateFoodEntry(const EntryRequest& entry) const {
  // Only the success of the call counts; the reply text is not looked at.
  if (auto r = Call(buildUpdateFoodPayload(entry)); !r) return fail("update food entry failed", r.error());
  return {};
}

Result<void> Client::DeleteFoodEntry(const EntryRequest& entry, std::string_view entryId) const {
  if (auto r = Call(buildDeleteFoodPayload(entry, entryId)); !r) return fail("delete food entry failed", r.error());
  return {};
}

Result<std::vector<FoodSearchResult>> Client::SearchFoods(std::string_view query, std::int64_t limit,
                                                          std::int64_t userId, std::string_view userName,
                                                          int timezoneHours) const {
  auto reply = Call(buildSearchFoodsPayload(query, limit, userId, userName, timezoneHours));
  if (!reply) return fail("search foods failed", reply.error());
  // The results own their strings, so they outlive the reply they were read from. A parse error is
  // passed on without the "search foods failed" prefix.
  return parseFoodSearchResponse(*reply);
}

// True for an empty span too.
bool allZeros(std::span<const int> values) {
  for (int v : values)
    if (v != 0) return false;
  return true;
}

// Splits the reply at commas, takes the names from the string table near its end and the
// identifiers from runs of small integers, then pairs them by order.
Result<std::vector<FoodSearchResult>> parseFoodSearchResponse(std::string_view reply) {
  if (reply.size() < 4 || !reply.starts_with("//OK")) return fail("unexpected response format");
  std::string_view rest = reply.substr(4);
  if (rest.empty() || rest.front() != '[' || rest.back() != ']') return fail("invalid response format");
  // Not a full decode: the strings and the identifier runs are all we need,
  // and commas inside strings are not told apart.
  rest = rest.substr(1, rest.size() >= 2 ? rest.size() - 2 : 0);
  std::vector<std::string_view> items;
  // Yields at least one item, since an empty list gives a single empty one, so n is never 0.
  for (std::size_t start = 0;;) {
    const auto comma = rest.find(',', start);
    items.push_back(rest.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  const std::size_t n = items.size();

  // The string table is the last run of quoted items.
  std::vector<std::string_view> strings;
  // Walks backwards, skipping trailing numbers until the first quoted item, and stops at the next
  // unquoted one. From 5, ["a", "b"], 0, 7 it keeps a and b.
  for (std::size_t k = n; k-- > 0;) {
    std::string_view it = trimSpace(items[k]);
    // The table is a nested list, so its first and last strings still carry a bracket after the
    // split.
    if (it.starts_with('[')) it.remove_prefix(1);
    if (it.ends_with(']')) it.remove_suffix(1);
    if (it.size() >= 2 && it.front() == '"' && it.back() == '"') {
      // Inserting at the front restores the table's order, which the pairing below depends on.
      strings.insert(strings.begin(), it.substr(1, it.size() - 2));
    } else if (!strings.empty()) {
      break;
    }
  }

  // Every window of 16 small integers is an identifier.
  std::vector<std::string> ids;
  // Windows overlap, moving one item at a time. The last starts at n - 17, so the final item is
  // never part of one. Writing j + 16 < n avoids the unsigned wrap that n - 16 would give on a
  // short reply.
  for (std::size_t j = 0; j + 16 < n; ++j) {
    SignedBytes window{};
    bool ok = true;
    for (std::size_t i = 0; i < 16 && ok; ++i) {
      auto v = smallInteger(items[j + i]);
      if (v)
        window[i] = *v;
      else
        ok = false;
    }
    if (ok && !allZeros(window)) ids.push_back(bytesToHex(window));
  }

  std::vector<FoodSearchResult> out;
  for (std::string_view s : strings) {
    // Drops the locale, the "All Foods" label and strings with a slash or a dot, the marks of Java
    // type names.
    if (s.empty() || s == "en-US" || s == "All Foods" || s.find('/') != std::string_view::npos ||
        s.find('.') != std::string_view::npos)
      continue;
    FoodSearchResult r;
    r.name = std::string(s);
    // out.size() counts the names kept so far, so skipped strings use up no identifier. Once the
    // identifiers run out, the remaining names keep an empty one.
    if (out.size() < ids.size()) r.unique_id = ids[out.size()];
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace fodrik::gwtrpc
