#pragma once
// Reads result columns that carry no substitute for NULL. A NULL there is an
// error of the query, never a silent zero: a record built from it would be
// wrong without anyone noticing.
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "database/sqlite.h"

namespace fodrik::database {

class Columns {
 public:
  explicit Columns(const Row& row) : row_(row) {}

  double real(int i) { return get(row_.real(i), i, "number"); }
  std::int64_t int64(int i) { return get(row_.int64(i), i, "integer"); }
  std::string text(int i) { return get(row_.text(i), i, "text"); }

  // Fails with the first NULL met; return it from the row callback.
  Result<void> status() const {
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  template <class T>
  T get(std::optional<T> v, int i, const char* want) {
    if (v) return *std::move(v);
    if (!error_)
      error_ = Error{"scanning column " + std::to_string(i) + " (" + row_.columnName(i) + "): NULL is not " +
                     (want[0] == 'i' ? "an " : "a ") + want};
    return T{};
  }

  const Row& row_;
  std::optional<Error> error_;
};

}  // namespace fodrik::database
