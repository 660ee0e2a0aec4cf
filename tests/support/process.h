#pragma once
// Runs a program with piped stdin/stdout/stderr so tests can talk to the real
// binary the way an MCP client does.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scoped.h"

namespace fodrik::testing {

class Process {
 public:
  // `env` replaces the environment entirely: pass what the child needs.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const std::string& workdir = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void send(const std::string& line);  // appends the line break
  void sendRaw(std::string_view data);  // exactly these bytes
  // For a child that may have ended already: false when it has closed its
  // input, which is no test failure.
  bool sendIfOpen(const std::string& line);
  void send(const nlohmann::json& message) { send(message.dump()); }
  // One line of stdout, or nullopt on end of output or time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The next stdout line parsed as JSON (fails the test on time-out).
  nlohmann::json readJson(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void closeStdin();
  // Exit status, or -1 when it did not end in time (it is then killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Everything written to stderr so far (all of it once wait() returned).
  std::string stderrText();

 private:
  void pumpStderr(bool untilEof);
  bool write(std::string_view data);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuf_, errBuf_;
  std::optional<int> status_;
};

// The minimal environment for a child: PATH, HOME and TZ, plus `extra`.
std::map<std::string, std::string> childEnv(const std::string& home,
                                            const std::map<std::string, std::string>& extra = {});

}  // namespace fodrik::testing
