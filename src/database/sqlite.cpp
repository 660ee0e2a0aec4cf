#include "database/sqlite.h"

#include <sqlite3.h>

#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>

namespace fodrik::database {

// A fixed set of connections, all opened up front. One connection per thread
// at a time lets tool calls read in parallel (a shared connection would
// serialise them and mix up sqlite3_errmsg between threads), and opening every
// connection at once pins the file: when a refresh renames a new download
// over the path, these connections keep reading the old file, and a later
// prepare() can never land on the new one by reopening the path.
//
// Each connection keeps the statements it has prepared, by SQL text: the tools
// run the same few statements over and over, and preparing one costs about
// as much as running it over a day's rows. Only the thread holding the
// connection touches its statements.
struct Database::Conn {
  // Enough for every statement of the read tools, with room to spare; past
  // it a statement is prepared and finalized each time, as without a cache.
  static constexpr std::size_t kMaxStatements = 128;

  sqlite3* db = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements;

  // Finalizes the kept statements (a connection with live statements cannot
  // close), then closes.
  int close() {
    for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
    statements.clear();
    const int rc = sqlite3_close(db);
    if (rc == SQLITE_OK) db = nullptr;
    return rc;
  }
};

struct Database::Pool {
  std::mutex mu;
  std::condition_variable freed;
  std::vector<std::unique_ptr<Conn>> all;
  std::vector<Conn*> idle;
  int total = 0;
  bool closed = false;

  ~Pool() {
    // Every lease holds the pool, so by now each connection is idle.
    for (auto& c : all)
      if (c->db) c->close();
  }

  Result<Conn*> acquire() {
    std::unique_lock lock(mu);
    freed.wait(lock, [&] { return closed || !idle.empty(); });
    if (closed) return fail("database is closed");
    Conn* c = idle.back();
    idle.pop_back();
    return c;
  }

  void release(Conn* c) {
    {
      std::lock_guard lock(mu);
      idle.push_back(c);
    }
    freed.notify_one();
  }
};

struct Statement::Lease {
  std::shared_ptr<Database::Pool> pool;
  Database::Conn* conn = nullptr;
  bool cached = false;  // the statement belongs to conn's cache: reset it, never finalize it
  ~Lease() {
    if (conn) pool->release(conn);
  }
};

namespace {

// SQLite URI filenames treat '?', '#' and '%' specially; escape all but the
// plainest characters.
std::string uriPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

Error connError(sqlite3* conn, int rc) { return Error{conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc)}; }

}  // namespace

// ---- Row ----

int Row::columnCount() const { return sqlite3_column_count(stmt_); }

std::string Row::columnName(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? n : "";
}

bool Row::isNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

std::optional<std::int64_t> Row::int64(int i) const {
  if (isNull(i)) return std::nullopt;
  return sqlite3_column_int64(stmt_, i);
}

std::optional<double> Row::real(int i) const {
  if (isNull(i)) return std::nullopt;
  return sqlite3_column_double(stmt_, i);
}

std::optional<std::string> Row::text(int i) const {
  if (isNull(i)) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  const int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::vector<std::uint8_t>> Row::blob(int i) const {
  if (isNull(i)) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
  const int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

// ---- Statement ----

Statement::Statement(sqlite3_stmt* stmt, std::unique_ptr<Lease> lease) : Row(stmt), lease_(std::move(lease)) {}

Statement::Statement(Statement&& other) noexcept : Row(other.stmt_), lease_(std::move(other.lease_)) {
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    finish();
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
    lease_ = std::move(other.lease_);
  }
  return *this;
}

Statement::~Statement() { finish(); }

void Statement::finish() {
  // Done with before the lease hands the connection back. A kept statement
  // goes back to its first row with no values bound, as a new one would be.
  if (stmt_ && lease_ && lease_->cached) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  lease_.reset();
}

Error Statement::lastError(std::string_view step) const {
  std::string m(step);
  m.append(": ").append(sqlite3_errmsg(lease_->conn->db));
  return Error{std::move(m)};
}

Result<void> Statement::bind(int index, const Param& value) {
  int rc = SQLITE_OK;
  switch (value.type()) {
    case Param::Type::Null: rc = sqlite3_bind_null(stmt_, index); break;
    case Param::Type::Int: rc = sqlite3_bind_int64(stmt_, index, value.asInt()); break;
    case Param::Type::Real: rc = sqlite3_bind_double(stmt_, index, value.asReal()); break;
    case Param::Type::Text: {
      auto t = value.asText();
      // A null pointer would bind NULL instead of the empty text.
      rc = sqlite3_bind_text64(stmt_, index, t.data() ? t.data() : "", t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case Param::Type::Blob: {
      auto b = value.asBlob();
      rc = b.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                     : sqlite3_bind_blob64(stmt_, index, b.data(), b.size(), SQLITE_TRANSIENT);
      break;
    }
  }
  if (rc != SQLITE_OK) return std::unexpected(lastError("binding parameter " + std::to_string(index)));
  return {};
}

Result<void> Statement::bindAll(std::initializer_list<Param> values) {
  return bindAll(std::span<const Param>(values.begin(), values.size()));
}

Result<void> Statement::bindAll(std::span<const Param> values) {
  const int want = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<std::size_t>(want) != values.size())
    return fail("statement takes " + std::to_string(want) + " parameters, got " + std::to_string(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto r = bind(static_cast<int>(i) + 1, values[i]); !r) return r;
  }
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(Error{sqlite3_errmsg(lease_->conn->db)});
}

Result<void> Statement::reset() {
  if (sqlite3_reset(stmt_) != SQLITE_OK) return std::unexpected(Error{sqlite3_errmsg(lease_->conn->db)});
  return {};
}

Result<void> ExecOnFile(const std::string& path, std::string_view sql) {
  const std::string uri = "file:" + uriPath(path) + "?mode=rw";
  sqlite3* conn = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = connError(conn, rc);
    sqlite3_close(conn);
    return std::unexpected(e);
  }
  char* msg = nullptr;
  rc = sqlite3_exec(conn, std::string(sql).c_str(), nullptr, nullptr, &msg);
  Error e{msg ? msg : sqlite3_errstr(rc)};
  sqlite3_free(msg);
  if (sqlite3_close(conn) != SQLITE_OK && rc == SQLITE_OK) return fail("closing database");
  if (rc != SQLITE_OK) return std::unexpected(e);
  return {};
}

// ---- Database ----

Database::Database(std::string path, std::shared_ptr<Pool> pool) : path_(std::move(path)), pool_(std::move(pool)) {}

Database::~Database() = default;

Result<std::shared_ptr<Database>> Database::Open(const std::string& path, int connections) {
  if (!sqlite3_threadsafe()) return fail("SQLite was built without thread support");
  if (connections < 1) connections = 1;
  // immutable: the file is never changed in place (a new download is renamed
  // over it), so SQLite can skip locking and journal checks.
  const std::string uri = "file:" + uriPath(path) + "?mode=ro&immutable=1";
  auto pool = std::make_shared<Pool>();
  for (int i = 0; i < connections; ++i) {
    sqlite3* conn = nullptr;
    const int rc = sqlite3_open_v2(uri.c_str(), &conn, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
      Error e = connError(conn, rc);
      sqlite3_close(conn);
      return std::unexpected(e);
    }
    pool->all.push_back(std::make_unique<Conn>(Conn{.db = conn, .statements = {}}));
    pool->idle.push_back(pool->all.back().get());
    ++pool->total;
  }
  return std::shared_ptr<Database>(new Database(path, std::move(pool)));
}

Result<Statement> Database::prepare(std::string_view sql) const {
  auto conn = pool_->acquire();
  if (!conn) return std::unexpected(conn.error());
  auto lease = std::make_unique<Statement::Lease>();
  lease->pool = pool_;
  lease->conn = *conn;
  auto& kept = (*conn)->statements;
  if (auto it = kept.find(sql); it != kept.end()) {
    lease->cached = true;
    return Statement(it->second, std::move(lease));
  }
  sqlite3* db = (*conn)->db;
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(Error{sqlite3_errmsg(db)});
  }
  if (!stmt) return fail("empty SQL statement");
  if (kept.size() < Database::Conn::kMaxStatements) {
    kept.emplace(std::string(sql), stmt);
    lease->cached = true;
  }
  return Statement(stmt, std::move(lease));
}

Result<void> Database::run(std::string_view sql, std::span<const Param> params, const RowFn& onRow,
                           bool firstOnly) const {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bindAll(params); !b) return b;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (auto r = onRow(*st); !r) return r;
    if (firstOnly) return {};
  }
}

Result<bool> Database::hasColumn(std::string_view table, std::string_view column) const {
  return queryFirst("SELECT 1 FROM pragma_table_info(?) WHERE name = ?", {table, column}, [](const Row&) {});
}

Result<void> Database::close() {
  std::lock_guard lock(pool_->mu);
  if (pool_->closed) return {};
  if (static_cast<int>(pool_->idle.size()) != pool_->total) return fail("database is still in use");
  std::string errors;
  for (Conn* c : pool_->idle) {
    if (c->close() != SQLITE_OK) {
      if (!errors.empty()) errors += "; ";
      errors += sqlite3_errmsg(c->db);
    }
  }
  pool_->idle.clear();
  pool_->closed = true;
  pool_->freed.notify_all();
  if (!errors.empty()) return fail(errors);
  return {};
}

}  // namespace fodrik::database
