// A private virtual X display for tests: starts Xvfb on a display number it picks itself
// (-displayfd, so test processes running side by side never collide), and ends it again.
// A test that gets no display hands the reason to MissingTool (missing_tool.h): a failure in CI,
// a skip elsewhere.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "child_program.h"

namespace testsupport {

class Xvfb {
 public:
  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() { Stop(); }

  // False with `why` when there is no Xvfb, when it ends before it reports its display (with its
  // exit status, how long it ran and what it wrote), or when it does not report one within
  // `timeoutMs`. Callers hand `why` to MissingTool (missing_tool.h).
  bool Start(int width, int height, std::string& why, int timeoutMs = 20000) {
    const std::string program = FindProgram("Xvfb");
    if (program.empty()) {
      why = "Xvfb is not installed (.ci/setup.sh installs it: apt-get install xvfb)";
      return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      why = "no pipe for -displayfd";
      return false;
    }
    // What Xvfb writes, for the reason when it fails to come up.
    const int log = memfd_create("xvfb-output", MFD_CLOEXEC);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const auto started = std::chrono::steady_clock::now();
    // The pipe's write end stays open in Xvfb, which writes its display number there.
    pid_ = StartProgram({program, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                         "-nolisten", "tcp", "-noreset"},
                        {}, log, {fds[1]});
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      if (log >= 0) close(log);
      why = "Xvfb could not be started";
      return false;
    }
    std::string number;
    bool ended = false;  // the pipe closed: Xvfb is gone
    const auto deadline = started + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      const ssize_t got = read(fds[0], &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended = number.empty();
        break;
      }
      if (c == '\n') break;
      number.push_back(c);
    }
    close(fds[0]);
    const long ranMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count());
    if (number.empty()) {
      if (ended) {
        const int status = WaitProgram(pid_);
        pid_ = -1;
        why = "Xvfb ended after " + std::to_string(ranMs) + " ms without reporting a display (" +
              (status >= 0 ? "exit status " + std::to_string(status) : std::string("killed")) + ")";
      } else {
        why = "Xvfb did not report a display within " + std::to_string(timeoutMs) + " ms";
        Stop();
      }
      const std::string output = Output(log);
      if (!output.empty()) why += "; it wrote:\n" + output;
      if (log >= 0) close(log);
      return false;
    }
    if (log >= 0) close(log);
    display_ = ":" + number;
    return true;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    WaitProgram(pid_);
    pid_ = -1;
  }

  const std::string& display() const { return display_; }

  // Runs `program` with `args` on this display (xdotool's clicks and keys, for instance).
  ProgramRun RunOnDisplay(const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, {"DISPLAY=" + display_});
  }

 private:
  // The last lines a program wrote to `fd` (a memory file), at most about 2000 characters.
  static std::string Output(int fd) {
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd, buffer, sizeof buffer, at)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace testsupport
