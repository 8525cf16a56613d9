#include "child_process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "child_program.h"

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
  }
  // The role entries come first, so they win over any the test program itself inherited.
  const pid_t pid = testsupport::StartProgram(
      {"/proc/self/exe"},
      {std::string(kRoleVariable) + "=" + role, std::string(kFdsVariable) + "=" + fdText}, -1, fds);
  // The descriptors are the child's now: a copy kept here would hold a pipe open, so a read of
  // its other end would wait forever for a child that died or never started.
  for (int fd : fds) close(fd);
  return pid;
}

int WaitChild(int pid) {
  return testsupport::WaitProgram(pid);
}

}  // namespace platform_test
