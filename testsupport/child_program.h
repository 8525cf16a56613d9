// Programs a test starts: one of ours (kelvane, kelvane-keys, the re-executed test program) or a
// checker (openssl, python3, xdotool). Every start goes through here: no shell unless asked for,
// stdin on /dev/null so no child ever waits on the terminal, the environment inherited with the
// test's own entries in front (the first entry of a name is the one getenv sees).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// The full path of `program` on PATH; empty when it is not there.
std::string FindProgram(const std::string& program);

// Starts `args` (args[0] looked up on PATH) with `extraEnv` ("NAME=value") in front of this
// process's environment. Its stdout and stderr go to `outputFd`, or stay this process's when it
// is -1. Descriptors in `keepFds` stay open in the child (they must not be 0, 1 or 2). Returns the
// pid, or -1 when the program could not be started.
pid_t StartProgram(const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnv = {}, int outputFd = -1,
                   const std::vector<int>& keepFds = {});

// Waits for a started program to end: its exit status, or -1 when it did not exit normally.
int WaitProgram(pid_t pid);
// The same without waiting: false while the program runs; true once it has ended, with `status`
// as WaitProgram gives it.
bool ProgramEnded(pid_t pid, int& status);

struct ProgramRun {
  int status = -1;     // exit status; -1 when it did not start or did not exit normally
  std::string output;  // stdout and stderr, interleaved as written
};

// Runs `args` to its end and collects what it wrote.
ProgramRun RunProgram(const std::vector<std::string>& args,
                      const std::vector<std::string>& extraEnv = {});
// Runs a command line through /bin/sh (for pipes and redirections in a test's command).
ProgramRun RunShell(const std::string& command, const std::vector<std::string>& extraEnv = {});

}  // namespace testsupport
