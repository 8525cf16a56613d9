#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform_test {
namespace {

constexpr char kRoleVariable[] = "PLATFORM_TEST_CHILD_ROLE";
constexpr char kFdsVariable[] = "PLATFORM_TEST_CHILD_FDS";

std::map<std::string, ChildRole>& Roles() {
  static auto* roles = new std::map<std::string, ChildRole>;
  return *roles;
}

std::vector<int> ParseFds(const char* text) {
  std::vector<int> fds;
  while (text != nullptr && *text != 0) {
    char* end = nullptr;
    fds.push_back(static_cast<int>(std::strtol(text, &end, 10)));
    text = (*end == ',') ? end + 1 : end;
  }
  return fds;
}

}  // namespace

bool RegisterChildRole(const std::string& name, ChildRole role) {
  Roles()[name] = role;
  const char* wanted = std::getenv(kRoleVariable);
  if (wanted != nullptr && name == wanted) {
    const int status = role(ParseFds(std::getenv(kFdsVariable)));
    std::fflush(nullptr);
    _exit(status);
  }
  return true;
}

int SpawnChild(const std::string& role, const std::vector<int>& fds) {
  std::string fdText;
  for (int fd : fds) {
    if (!fdText.empty()) fdText += ',';
    fdText += std::to_string(fd);
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, kRoleVariable, sizeof kRoleVariable - 1) == 0) continue;
    if (std::strncmp(*e, kFdsVariable, sizeof kFdsVariable - 1) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back(std::string(kRoleVariable) + "=" + role);
  env.push_back(std::string(kFdsVariable) + "=" + fdText);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) == 0;
  // The descriptors are the child's now: a copy kept here would hold a pipe open, so a read of
  // its other end would wait forever for a child that died or never started.
  for (int fd : fds) close(fd);
  return started ? pid : -1;
}

int WaitChild(int pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform_test
