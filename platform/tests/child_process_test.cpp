// The second-process helper: a child that dies before it writes anything must not leave the test
// reading a pipe forever.
#include "child_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Ends at once without touching the descriptors it was handed, as a child that cannot get going.
int ExitsAtOnce(const std::vector<int>&) {
  return 7;
}
const bool kExitsRole = platform_test::RegisterChildRole("exits-at-once", ExitsAtOnce);

TEST(ChildProcess, PipeEndsAtTheChildsExitWhenItWroteNothing) {
  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  const int child = platform_test::SpawnChild("exits-at-once", {toParent[1]});
  ASSERT_GT(child, 0);
  EXPECT_EQ(platform_test::WaitChild(child), 7);
  // With the child gone, its end of the pipe must be closed everywhere: the read end reports the
  // end of the stream instead of blocking. The bound only keeps a failing run from hanging.
  pollfd readEnd{toParent[0], POLLIN, 0};
  ASSERT_EQ(poll(&readEnd, 1, 30000), 1) << "the pipe stayed open after the child ended";
  char c = 0;
  EXPECT_EQ(read(toParent[0], &c, 1), 0);
  close(toParent[0]);
}

}  // namespace
