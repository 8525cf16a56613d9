// The walk against a tree that changes under it: folders swapped for links, files that shrink
// while they are hashed, a mount inside the tree.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "KelvaneTest.h"
#include "run/SigningRun.h"
#include "sigfile/SigFile.h"
#include "testsupport/missing_tool.h"

namespace kelvane_test {
namespace {

class WalkRaceTest : public DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    InstallKeys();
  }

  // Runs `swap` over and over on its own thread for the life of the object.
  class Churn {
   public:
    template <typename F>
    explicit Churn(F swap)
        : thread_([this, swap] {
            while (!stop_.load()) swap();
          }) {}
    ~Churn() {
      stop_.store(true);
      thread_.join();
    }

   private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

  static bool MentionsOutside(const std::u16string& text) {
    return text.find(u"OUTSIDE") != std::u16string::npos;
  }
};

TEST_F(WalkRaceTest, AFolderSwappedForALinkIsNeverWalked) {
  WriteFile(Apps() / "sub/App.exe", Filled(1000, 1));
  WriteFile(tmp_ / "outside/OUTSIDE.exe", Filled(1000, 2));
  const fs::path link = tmp_ / "link";
  ASSERT_EQ(symlink((tmp_ / "outside").c_str(), link.c_str()), 0);
  const std::string sub = (Apps() / "sub").string();
  int runs = 0, completed = 0;
  {
    Churn churn([&] { renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE); });
    for (; runs < 300; ++runs) {
      RecordingSink sink;
      if (SigningRun(sink) == 0) ++completed;
      for (const auto& post : sink.posts) ASSERT_FALSE(MentionsOutside(post.text)) << runs;
      for (const auto& report : sink.reports) ASSERT_FALSE(MentionsOutside(report.first)) << runs;
      const Bytes list = ReadFile(Apps().parent_path() / "Applications/SigList.log");
      ASSERT_EQ(std::search(list.begin(), list.end(), "O\0U\0T", "O\0U\0T" + 6), list.end());
    }
  }
  EXPECT_FALSE(fs::exists(tmp_ / "outside/OUTSIDE.sig"));
  std::printf("%d runs, %d complete\n", runs, completed);
}

TEST_F(WalkRaceTest, AFileThatShrinksWhileHashedIsNeverSignedForBytesItLacks) {
  const Bytes content = Filled(1500, 3);
  const fs::path file = Apps() / "App.exe";
  WriteFile(file, content);
  const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const RsaPublicKey pub = RsaPublicKeyOf(TestKey());
  int signedRuns = 0;
  {
    Churn churn([&] {
      // 1500 bytes, then the first 1100 of them, and back.
      if (ftruncate(fd, 1100) != 0) return;
      if (pwrite(fd, content.data() + 1100, 400, 1100) != 400) return;
    });
    for (int i = 0; i < 400; ++i) {
      fs::remove(Apps() / "App.sig");
      if (SignFile(AppDevicePath("App.exe"), kWholeFileOffset, kWholeFileLength, DigestMd5, 1, 2,
                   2) != 1) {
        continue;
      }
      ++signedRuns;
      SignatureRecord record{};
      ASSERT_EQ(ReadSigFile(AppDevicePath("App.sig"), record), 1);
      ASSERT_TRUE(record.rangeLength == 1100 || record.rangeLength == 1500) << record.rangeLength;
      // The signature must vouch for exactly the bytes its record names.
      SignatureContext context;
      ASSERT_EQ(VerifyingBegin(&context, DigestMd5), StatusOk);
      ASSERT_EQ(
          VerifyingAdd(&context, content.data(), static_cast<std::uint32_t>(record.rangeLength)),
          StatusOk);
      EXPECT_EQ(VerifyingFinish(&context, record.signature,
                                static_cast<std::uint32_t>(record.signatureLength), &pub),
                StatusOk)
          << "run " << i << ": a record of " << record.rangeLength << " bytes";
    }
  }
  close(fd);
  std::printf("%d of 400 signed\n", signedRuns);
}

TEST_F(WalkRaceTest, AMountInsideTheTreeFailsTheRunAndNothingIsWrittenThere) {
  // A bind mount needs a mount namespace of its own: the run happens in a child process.
  WriteFile(Apps() / "App.exe", Filled(1000, 1));
  fs::create_directories(Apps() / "mnt");
  WriteFile(tmp_ / "elsewhere/Other.exe", Filled(1000, 2));
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool isolated = unshare(CLONE_NEWNS) == 0 || (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0);
    if (!isolated || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount((tmp_ / "elsewhere").c_str(), (Apps() / "mnt").c_str(), nullptr, MS_BIND, nullptr) !=
            0) {
      _exit(77);
    }
    RecordingSink sink;
    const int result = SigningRun(sink);
    const bool named = sink.Reported(Outcome::kOtherFileSystem) ==
                       std::vector<std::u16string>{AppDevicePath("mnt")};
    _exit(result == -1 && named ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    return testsupport::SkipTest("no mount namespace for a bind mount here");
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run did not fail naming the mount";
  EXPECT_FALSE(fs::exists(tmp_ / "elsewhere/Other.sig"));
}

}  // namespace
}  // namespace kelvane_test
