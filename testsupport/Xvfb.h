// A private virtual X display for tests: starts Xvfb on a display number it picks itself
// (-displayfd, so test processes running side by side never collide), and ends it again.
// Tests skip (GTEST_SKIP with the reason) when Xvfb is not installed or does not start.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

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

  // False with `why` when there is no Xvfb or it does not come up within `timeoutMs`.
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
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The pipe's write end stays open in Xvfb, which writes its display number there.
    pid_ = StartProgram({program, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                         "-nolisten", "tcp", "-noreset"},
                        {}, devNull, {fds[1]});
    if (devNull >= 0) close(devNull);
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      why = "Xvfb could not be started";
      return false;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      const ssize_t got = read(fds[0], &c, 1);
      if (got <= 0 || c == '\n') break;
      number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
      why = "Xvfb did not report a display within " + std::to_string(timeoutMs) + " ms";
      Stop();
      return false;
    }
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
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace testsupport
