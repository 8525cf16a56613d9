// Second processes for tests: the test program runs itself again in a named role (a fresh
// exec, never a bare fork of a process that already has threads).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace platform_test {

// Roles a test program can run as; each returns the process's exit status.
using ChildRole = int (*)(const std::vector<int>& fds);
// Registers `role` under `name` (at static initialisation); returns true.
bool RegisterChildRole(const std::string& name, ChildRole role);

// Starts this program in `role`, handing it the file descriptors `fds` (kept open across the
// exec, and closed in this process: they belong to the child). Returns the child's pid, or -1.
int SpawnChild(const std::string& role, const std::vector<int>& fds = {});
// Waits for the child; its exit status, or -1 when it did not exit normally.
int WaitChild(int pid);

}  // namespace platform_test
