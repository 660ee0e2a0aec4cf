/*
 * Starts a child program on three pipes and lets a test talk to it by lines. The constructor forks
 * and keeps the parent's pipe ends; writes go straight to the child, while its output collects in
 * two buffers, one per stream. Reading stdout and waiting for the exit both drain stderr along the
 * way, so a child that logs a lot doesn't block on a full pipe. The exit status is stored once the
 * child has been reaped, and from then on neither waiting nor destruction touches the pid again.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace fodrik::testing {

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& workdir) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  // Everything the child needs is built before fork: other threads of this
  // process (the fake service's) may hold the allocator's lock at that
  // moment, and a child that allocates would then wait for it forever.
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // These pointers borrow from `program`, `args` and envStrings, which must stay unchanged until
  // execve has run.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copy, so 0, 1 and 2 survive execve while the original pipe
    // descriptors close.
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a copy of the child's write ends, reading would never reach end of
  // output.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  // pumpStderr reads until nothing is left, which would block on a quiet child without this.
  fcntl(err_, F_SETFL, O_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);
}

Process::~Process() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) close(fd);
}

void Process::send(const std::string& line) { sendRaw(line + "\n"); }

void Process::sendRaw(std::string_view data) {
  if (!write(data)) ADD_FAILURE() << "writing to child: " << std::strerror(errno);
}

bool Process::sendIfOpen(const std::string& line) {
  if (write(line + "\n")) return true;
  if (errno != EPIPE) ADD_FAILURE() << "writing to child: " << std::strerror(errno);
  return false;
}

// SIGPIPE is ignored (see the constructor), so a closed pipe is EPIPE.
bool Process::write(std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  // A pipe may accept only part of the data, so the loop goes on from where the last write
  // stopped.
  while (left > 0) {
    ssize_t n = ::write(in_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Serves buffered lines first: after "a\nb\nc" arrives in one read, two calls give "a" and "b",
// and "c" stays until its line break comes. At end of output such an unfinished line is not
// returned.
std::optional<std::string> Process::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto nl = outBuf_.find('\n'); nl != std::string::npos) {
      std::string line = outBuf_.substr(0, nl);
      outBuf_.erase(0, nl + 1);
      return line;
    }
    pumpStderr(false);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{out_, POLLIN, 0};
    // Waits in slices of at most 100 ms so that stderr is drained again even while stdout is
    // silent.
    int r = poll(&pfd, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    if (r <= 0) continue;
    char buf[65536];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return std::nullopt;
    }
    outBuf_.append(buf, static_cast<std::size_t>(n));
  }
}

nlohmann::json Process::readJson(std::chrono::milliseconds timeout) {
  auto line = readLine(timeout);
  if (!line) {
    ADD_FAILURE() << "no message from child; stderr:\n" << stderrText();
    return nullptr;
  }
  auto j = nlohmann::json::parse(*line, nullptr, false);
  if (j.is_discarded()) ADD_FAILURE() << "child wrote a line that is not JSON: " << *line;
  return j;
}

void Process::closeStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

int Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Death by a signal is reported as in a shell: SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pumpStderr(true);
      return *status_;
    }
    pumpStderr(false);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      // Stored so that later calls also return -1 and the destructor doesn't signal a reaped pid.
      status_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// With `untilEof`, an empty pipe is given up to 1000 ms to deliver more or close; otherwise only
// what is already there is taken.
void Process::pumpStderr(bool untilEof) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(err_, buf, sizeof buf);
    if (n > 0) {
      errBuf_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && untilEof) {
      pollfd pfd{err_, POLLIN, 0};
      if (poll(&pfd, 1, 1000) > 0) continue;
    }
    return;
  }
}

std::string Process::stderrText() {
  pumpStderr(false);
  return errBuf_;
}

std::map<std::string, std::string> childEnv(const std::string& home, const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env{{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", home}};
  if (const char* tz = std::getenv("TZ")) env["TZ"] = tz;
  // Applied last, so `extra` can override PATH, HOME and TZ.
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

}  // namespace fodrik::testing
