#pragma once
// Shared test scaffolding for the account module: a temporary HOME, scoped
// environment variables, a fixed clock and a capture of the process log.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "auth/storage.h"
#include "support/files.h"
#include "support/process.h"

namespace fodrik::authtest {

using testing::readFile;
using testing::ScopedEnv;

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Redirects fd 2 into a temporary file for the object's lifetime.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    ::fflush(stderr);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    ::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const {
    std::string out;
    char buf[4096];
    for (off_t off = 0;;) {
      const ssize_t n = ::pread(::fileno(file_), buf, sizeof buf, off);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      off += n;
    }
    return out;
  }

  // The messages, without the "YYYY/MM/DD HH:MM:SS " prefix.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string l; std::getline(in, l);) out.push_back(l.size() >= 20 ? l.substr(20) : l);
    return out;
  }

 private:
  std::FILE* file_;
  int saved_;
};

// HOME in a fresh directory and none of the account variables set.
class HomeTest : public ::testing::Test {
 protected:
  std::string accountDir() const { return home_.path() + "/.fodrik-mcp"; }
  void writeConfig(const std::string& content) {
    ::mkdir(accountDir().c_str(), 0700);
    writeFile(accountDir() + "/config", content);
  }

  testing::TempDir home_;
  ScopedEnv homeEnv_{"HOME", home_.path()};
  ScopedEnv user_{"FODRIK_USERNAME", std::nullopt};
  ScopedEnv password_{"FODRIK_PASSWORD", std::nullopt};
  ScopedEnv device_{"FODRIK_DEVICE_ID", std::nullopt};
  ScopedEnv token_{"FODRIK_TOKEN", std::nullopt};
};

inline auth::TokenResponse tokenResponse(std::string access, std::string refresh, std::int64_t expiresIn,
                                         std::string deviceID = "") {
  auth::TokenResponse r;
  r.access_token = std::move(access);
  r.refresh_token = std::move(refresh);
  r.expires_in = expiresIn;
  r.device_id = std::move(deviceID);
  return r;
}

inline fodrik::Clock fixedClock(record::Time t) {
  return [t] { return t; };
}

}  // namespace fodrik::authtest
