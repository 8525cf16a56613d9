#include <cstdio>

#include "HeadlessSink.h"
#include "KelvaneTest.h"

namespace kelvane_test {
namespace {

class HeadlessSinkTest : public DeviceRootTest {
 protected:
  std::string Output(bool terminal, bool succeeded, unsigned columns = 0) {
    WriteFile(Apps() / "A.exe", Bytes(1024 * 1024, 1));
    WriteFile(Apps() / "B.dll", Bytes(512 * 1024, 1));
    std::FILE* out = std::tmpfile();
    HeadlessSink sink(out, terminal, columns);
    sink.Post(SigProgressMessage, AppDevicePath("A.exe"), 0);
    sink.Post(SigProgressMessage, AppDevicePath("B.dll"), 0);
    sink.Post(SigDoneMessage, {}, succeeded ? 1 : 0);
    EXPECT_EQ(sink.result(), succeeded ? 1 : 0);
    std::rewind(out);
    std::string text;
    char buffer[1024];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    std::fclose(out);
    return text;
  }
};

TEST_F(HeadlessSinkTest, PlainLinesWhenNotATerminal) {
  const std::string apps =
      "\\SD Memory\\GPS Update Files\\{5E2C7A41-93D8-4F0B-A6E2-1C47B9D03F88}\\Applications";
  EXPECT_EQ(Output(false, true), apps + "\\A.exe\n" + apps + "\\B.dll\nComplete Signature!\n");
  const std::string failed = Output(false, false);
  EXPECT_EQ(failed.substr(failed.size() - 18), "Signature Failed!\n");
}

TEST_F(HeadlessSinkTest, OneRewrittenProgressLineWithCountsAndBytesOnATerminal) {
  const std::string text = Output(true, true);
  EXPECT_NE(text.find("\r\033[K[1 files, 1.0 MB] "), std::string::npos) << text;
  EXPECT_NE(text.find("\r\033[K[2 files, 1.5 MB] "), std::string::npos) << text;
  EXPECT_NE(text.find("B.dll\nComplete Signature!\n"), std::string::npos) << text;
}

TEST_F(HeadlessSinkTest, ProgressLineFitsTheTerminalWidth) {
  const std::string text = Output(true, true, 60);
  std::size_t start = 0;
  int lines = 0;
  while ((start = text.find("\r\033[K", start)) != std::string::npos) {
    start += 4;
    const std::size_t end = text.find_first_of("\r\n", start);
    const std::string line = text.substr(start, end - start);
    EXPECT_LT(line.size(), 60u) << line;
    EXPECT_NE(line.find("..."), std::string::npos) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 2);
  EXPECT_NE(text.find("Applications\\B.dll\nComplete"), std::string::npos) << text;
}

}  // namespace
}  // namespace kelvane_test
