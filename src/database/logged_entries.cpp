// Lookups of the food-log editing tools: the account and single entries.
#include <cctype>
#include <charconv>

#include "common/text.h"
#include "database/columns.h"
#include "database/logged_entries.h"

namespace fodrik::database {

namespace {

// Shared head of both entry lookups, which append their own WHERE clause. readEntry takes these
// columns by position, so a column added or moved here must change there too. The last column
// tells a food really named "Unknown" from the placeholder.
constexpr std::string_view kEntryColumns = R"(
    SELECT hex(f.UniqueId), COALESCE(a.Name, 'Unknown'), f.Calories, f.MealType, f.Date, hex(f.FoodUniqueId),
           f.Quantity, f.BaseUnits,
           COALESCE(f.Fat, 0), COALESCE(f.Protein, 0), COALESCE(f.Carbohydrates, 0), COALESCE(f.SaturatedFat, 0),
           COALESCE(f.Cholesterol, 0), COALESCE(f.Sodium, 0), COALESCE(f.Fiber, 0), COALESCE(f.Sugars, 0),
           a.Name IS NOT NULL
    FROM FoodLogEntries f
    LEFT JOIN ActiveFoods a ON f.FoodUniqueId = a.UniqueId)";

Result<LoggedEntry> readEntry(const Row& row) {
  Columns c(row);
  LoggedEntry e{
      .entryId = c.text(0),
      .foodName = c.text(1),
      .calories = c.real(2),
      .mealType = c.int64(3),
      .day = c.int64(4),
      .foodId = c.text(5),
      .quantity = c.real(6),
      .baseUnits = c.real(7),
      .fat = c.real(8),
      .protein = c.real(9),
      .carbohydrates = c.real(10),
      .saturatedFat = c.real(11),
      .cholesterol = c.real(12),
      .sodium = c.real(13),
      .fiber = c.real(14),
      .sugars = c.real(15),
      .foodKnown = c.int64(16) != 0,
  };
  // Asked once after all the reads, so a failed column discards the whole entry instead of
  // returning it half filled.
  if (auto ok = c.status(); !ok) return std::unexpected(ok.error());
  return e;
}

// LIKE pattern matching `text` literally anywhere, with "\" as the escape.
std::string containsPattern(std::string_view text) {
  std::string p = "%";
  for (char ch : text) {
    // The escape goes in before the character it protects: "50%_a" becomes "%50\%\_a%". Empty text
    // gives "%%", which matches every name that is not NULL.
    if (ch == '%' || ch == '_' || ch == '\\') p.push_back('\\');
    p.push_back(ch);
  }
  p.push_back('%');
  return p;
}


}  // namespace

Result<std::int64_t> GetDatabaseUserId(const Database& db) {
  std::optional<std::int64_t> id;
  // The row callback returns nothing, so a conversion error is carried out through this variable.
  std::optional<Error> bad;
  auto found = db.queryFirst("SELECT Value FROM ApplicationState WHERE Name = 'databaseUserId'", {}, [&](const Row& r) {
    // Only a whole number counts; a text that merely starts with digits does not.
    auto text = r.text(0);
    std::int64_t v = 0;
    if (text && !text->empty()) {
      // Both checks are needed: "12abc" parses but stops before the end, while a number too large
      // for int64 sets ec. Leading spaces and a plus sign fail as well.
      auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
      if (ec == std::errc{} && ptr == text->data() + text->size()) id = v;
    }
    if (!id) bad = Error{"converting " + (text ? quote(*text) : "NULL") + " to int64"};
  });
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail("no databaseUserId row in ApplicationState");
  if (bad) return std::unexpected(*bad);
  // Safe to dereference: a row was found, and its callback set either id or bad.
  return *id;
}

Result<std::string> GetUsername(const Database& db) {
  std::optional<std::string> name;
  auto found = db.queryFirst("SELECT Value FROM ApplicationState WHERE Name = 'username'", {},
                             [&](const Row& r) { name = r.text(0); });
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail("no username row in ApplicationState");
  // A missing row and a NULL value fail with different messages; an empty string is returned as a
  // valid name.
  if (!name) return fail("username is NULL");
  return *name;
}

Result<LoggedEntry> FindEntryById(const Database& db, std::string_view key) {
  std::string sql(kEntryColumns);
  sql.append(" WHERE hex(f.UniqueId) = ? AND f.Deleted = 0");
  // Two layers: the outer one stays empty when no row matched, the inner one holds the entry or
  // its read error.
  std::optional<Result<LoggedEntry>> entry;
  auto found = db.queryFirst(sql, {key}, [&](const Row& r) { entry = readEntry(r); });
  if (!found) return std::unexpected(found.error());
  if (!entry) return fail("no matching entry");
  return *entry;
}

Result<LoggedEntry> FindEntryByName(const Database& db, std::int64_t day, std::string_view name,
                                    std::optional<std::int64_t> mealType, const std::vector<std::string>& exclude) {
  std::string sql(kEntryColumns);
  // A NULL name never satisfies LIKE, so entries shown as "Unknown" for want of a name cannot be
  // found here, despite the LEFT JOIN.
  sql.append(R"( WHERE f.Date = ? AND a.Name LIKE ? ESCAPE '\' AND f.Deleted = 0)");
  const std::string pattern = containsPattern(name);
  // Values must be added in the order their question marks join the text: day, pattern, meal, then
  // excluded identifiers.
  std::vector<Param> params{day, pattern};
  if (mealType) {
    sql += " AND f.MealType = ?";
    params.emplace_back(*mealType);
  }
  for (const auto& id : exclude) {
    sql += " AND hex(f.UniqueId) != ?";
    params.emplace_back(id);
  }
  sql += " ORDER BY f.EntryOrder ASC";
  // A name found inside a longer one ("Coffee" in "Coffee Cake") is only a
  // fallback for when no entry has exactly the name asked for.
  std::vector<Result<LoggedEntry>> rows;
  auto r = db.query(sql, std::span<const Param>(params), [&](const Row& row) { rows.push_back(readEntry(row)); });
  if (!r) return std::unexpected(r.error());
  if (rows.empty()) return fail("no matching entry");
  // Rows that failed to read are skipped here, but if the first row failed and no exact name
  // follows, its error is the result.
  for (const auto& row : rows)
    if (row && equalsIgnoringAsciiCase(row->foodName, name)) return row;
  return rows.front();
}

}  // namespace fodrik::database
