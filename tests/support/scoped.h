#pragma once
// Scope-bound test scaffolding: a temporary directory and an environment
// variable set (or unset) for one scope.
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace fodrik::testing {

// A temporary directory removed (recursively) when the object goes away.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fodrik-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets, or with nullopt unsets, a variable until the end of the scope. TZ
// changes take effect at once (tzset), so zone tests can use it directly.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& v) {
    if (v) ::setenv(name_.c_str(), v->c_str(), 1);
    else ::unsetenv(name_.c_str());
    if (name_ == "TZ") ::tzset();
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace fodrik::testing
