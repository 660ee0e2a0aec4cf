#pragma once
// Read-only SQLite access for the log database queries.
//
//   auto rows = db.query(R"(SELECT Date, Calories FROM FoodLogEntries
//                           WHERE Deleted = 0 AND Date BETWEEN ? AND ?)",
//                        {from, to}, [&](const Row& r) {
//                          out.push_back({*r.int64(0), r.real(1).value_or(0)});
//                        });
//
// Values are always bound, never spliced into the SQL text. A Database may be
// used from several threads at once; a Statement or Row belongs to one thread.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace fodrik::database {

using Blob = std::span<const std::uint8_t>;

// One bound parameter: integer, real, text, blob or NULL. The referenced text
// or blob must outlive the call it is passed to.
class Param {
 public:
  enum class Type { Null, Int, Real, Text, Blob };

  Param(std::nullptr_t) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Param(T v) : type_(Type::Int), int_(static_cast<std::int64_t>(v)) {}
  Param(bool) = delete;  // say 0 or 1: SQLite has no boolean
  Param(double v) : type_(Type::Real), real_(v) {}
  Param(std::string_view v) : type_(Type::Text), text_(v) {}
  Param(const char* v) : type_(Type::Text), text_(v) {}
  Param(const std::string& v) : type_(Type::Text), text_(v) {}
  Param(Blob v) : type_(Type::Blob), blob_(v) {}
  template <class T>
  Param(const std::optional<T>& v) : Param(v ? Param(*v) : Param(nullptr)) {}

  Type type() const { return type_; }
  std::int64_t asInt() const { return int_; }
  double asReal() const { return real_; }
  std::string_view asText() const { return text_; }
  Blob asBlob() const { return blob_; }

 private:
  Type type_ = Type::Null;
  std::int64_t int_ = 0;
  double real_ = 0;
  std::string_view text_;
  Blob blob_;
};

// The current result row of a stepped statement. Columns count from 0; each
// read returns nullopt for SQL NULL and otherwise converts the way SQLite does
// (so a text column read as int64 gives its leading number, or 0).
class Row {
 public:
  int columnCount() const;
  std::string columnName(int i) const;
  bool isNull(int i) const;
  std::optional<std::int64_t> int64(int i) const;
  std::optional<double> real(int i) const;
  std::optional<std::string> text(int i) const;
  std::optional<std::vector<std::uint8_t>> blob(int i) const;

 protected:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_ = nullptr;
};

class Database;

// A prepared statement. It holds one of the Database's connections for its
// whole life, so keep it short-lived and do not start a second query from
// inside a row callback: with every connection taken that would wait forever.
class Statement : public Row {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1, as in SQL.
  Result<void> bind(int index, const Param& value);
  Result<void> bindAll(std::initializer_list<Param> values);
  Result<void> bindAll(std::span<const Param> values);
  // true: a row is ready to read; false: the statement is done.
  Result<bool> step();
  // Back to the start, keeping the bindings.
  Result<void> reset();

 private:
  friend class Database;
  struct Lease;
  Statement(sqlite3_stmt* stmt, std::unique_ptr<Lease> lease);
  Error lastError(std::string_view step) const;
  void finish();
  std::unique_ptr<Lease> lease_;
};

// Runs `sql` (one or more statements, no parameters) on the SQLite file at
// `path`, opened read-write for just this call. For preparing a file of our
// own before it is opened with Database::Open; never for an open one.
Result<void> ExecOnFile(const std::string& path, std::string_view sql);

class Database {
 public:
  static constexpr int kDefaultConnections = 4;

  // Opens the SQLite file at `path` read-only with `connections` connections.
  // The file must not be modified while open; replace it by renaming instead.
  static Result<std::shared_ptr<Database>> Open(const std::string& path, int connections = kDefaultConnections);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }

  // Waits for a free connection, then prepares `sql`.
  Result<Statement> prepare(std::string_view sql) const;

  // Runs `sql` with `params` and calls `onRow` for every result row. The
  // callback returns void, or Result<void> to stop early with an error.
  template <class F>
  Result<void> query(std::string_view sql, std::initializer_list<Param> params, F&& onRow) const {
    return run(sql, std::span<const Param>(params.begin(), params.size()), adapt(std::forward<F>(onRow)), false);
  }
  template <class F>
  Result<void> query(std::string_view sql, std::span<const Param> params, F&& onRow) const {
    return run(sql, params, adapt(std::forward<F>(onRow)), false);
  }

  // Like query, for the first row only; false when there was no row.
  template <class F>
  Result<bool> queryFirst(std::string_view sql, std::initializer_list<Param> params, F&& onRow) const {
    bool found = false;
    auto cb = adapt(std::forward<F>(onRow));
    auto r = run(sql, std::span<const Param>(params.begin(), params.size()),
                 [&](const Row& row) -> Result<void> {
                   found = true;
                   return cb(row);
                 },
                 true);
    if (!r) return std::unexpected(r.error());
    return found;
  }

  // Whether `table` has a column named `column`; false for a missing table.
  Result<bool> hasColumn(std::string_view table, std::string_view column) const;

  // Closes every connection; fails when one is still in use. Further use of
  // this Database fails.
  Result<void> close();

 private:
  friend class Statement;
  struct Conn;
  struct Pool;
  using RowFn = std::function<Result<void>(const Row&)>;

  Database(std::string path, std::shared_ptr<Pool> pool);
  Result<void> run(std::string_view sql, std::span<const Param> params, const RowFn& onRow, bool firstOnly) const;

  template <class F>
  static RowFn adapt(F&& f) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, const Row&>>) {
      return [f = std::forward<F>(f)](const Row& r) mutable -> Result<void> {
        f(r);
        return {};
      };
    } else {
      return RowFn(std::forward<F>(f));
    }
  }

  std::string path_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace fodrik::database
