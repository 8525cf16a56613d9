// fmradio's default debug log: created for its user alone, never through a planted name.
#include "debug_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "missing_tool.h"

namespace fmradio {
namespace {

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::string(std::getenv("VBOARD_STATE_DIR")) + "/debuglog";
    ::mkdir(dir_.c_str(), 0700);
    path_ = DefaultDebugLogPath(dir_, 4242);
    ::unlink(path_.c_str());
    ::unlink(Other().c_str());
  }
  std::string Other() const { return dir_ + "/other"; }
  static int64_t Size(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }
  static void Write(const std::string& path, size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  }

  std::string dir_, path_;
  std::string error_;
};

TEST_F(DebugLogTest, OnePerUserCreatedForTheUserAlone) {
  EXPECT_EQ(path_, dir_ + "/fmradio-debug-4242.log");
  ASSERT_TRUE(PrepareDebugLog(path_, kDebugLogLimit, &error_)) << error_;
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(DebugLogTest, PlantedNamesAreRefusedAndTheirTargetsUntouched) {
  struct Case {
    const char* name;
    void (*plant)(const std::string& path, const std::string& other);
    const char* reason;
  } cases[] = {
      {"symbolic link to a file",
       [](const std::string& p, const std::string& o) {
         Write(o, 5);
         ASSERT_EQ(::symlink(o.c_str(), p.c_str()), 0);
       },
       "is a symbolic link"},
      {"symbolic link to nothing",
       [](const std::string& p, const std::string& o) {
         ASSERT_EQ(::symlink(o.c_str(), p.c_str()), 0);
       },
       "is a symbolic link"},
      {"hard link",
       [](const std::string& p, const std::string& o) {
         Write(o, 5);
         ASSERT_EQ(::link(o.c_str(), p.c_str()), 0);
       },
       "has other names"},
      {"FIFO",
       [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "is not a plain file"},
      {"folder",
       [](const std::string& p, const std::string&) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
       "is not a plain file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path_.c_str());
    ::rmdir(path_.c_str());
    ::unlink(Other().c_str());
    c.plant(path_, Other());
    const int64_t otherBefore = Size(Other());
    error_.clear();
    EXPECT_FALSE(PrepareDebugLog(path_, kDebugLogLimit, &error_));
    EXPECT_NE(error_.find(c.reason), std::string::npos) << error_;
    EXPECT_EQ(Size(Other()), otherBefore);  // nothing created or emptied through the name
  }
  ::rmdir(path_.c_str());
}

TEST_F(DebugLogTest, ALogAboveTheLimitIsEmptiedOneWithinIsKept) {
  Write(path_, 100);
  ASSERT_TRUE(PrepareDebugLog(path_, 100, &error_)) << error_;
  EXPECT_EQ(Size(path_), 100);
  Write(path_, 101);
  ASSERT_TRUE(PrepareDebugLog(path_, 100, &error_)) << error_;
  EXPECT_EQ(Size(path_), 0);
}

TEST_F(DebugLogTest, AnotherUsersFileIsRefusedAndKept) {
  // Only root can give a file to another user; the check itself is the same for everyone.
  if (::geteuid() != 0) return testsupport::SkipTest("giving the log to another user needs root");
  Write(path_, 5);
  ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(PrepareDebugLog(path_, 1, &error_));  // a limit it would otherwise empty it at
  EXPECT_NE(error_.find("belongs to another user"), std::string::npos) << error_;
  EXPECT_EQ(Size(path_), 5);
}

}  // namespace
}  // namespace fmradio
