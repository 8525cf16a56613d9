#include "KelvaneTest.h"
#include "device/DeviceFiles.h"

namespace kelvane_test {
namespace {

using DevicePathsTest = DeviceRootTest;

TEST_F(DevicePathsTest, DevicePathsMapBelowTheRoot) {
  std::string host;
  ASSERT_TRUE(HostPathFor(u"\\VORTAN\\pkeys2.e", host));
  EXPECT_EQ(host, (root_ / "VORTAN/pkeys2.e").string());
  ASSERT_TRUE(HostPathFor(u"\\", host));
  EXPECT_EQ(host, root_.string() + "/");
  ASSERT_TRUE(HostPathFor(u"\\Caf\u00e9\\x", host));
  EXPECT_EQ(host, root_.string() + "/Caf\xc3\xa9/x");
}

TEST_F(DevicePathsTest, PathsThatWouldLeaveTheRootAreRefused) {
  WriteFile(tmp_ / "outside.exe", Filled(10));
  std::string host;
  for (std::u16string_view bad : {u"\\..\\outside.exe", u"\\a\\..\\..\\outside.exe", u"\\.\\x",
                                  u"relative", u"", u"\\a/b", u"\\a\\\\b", u"\\bad\xD800"}) {
    EXPECT_FALSE(HostPathFor(bad, host)) << std::string(bad.begin(), bad.end());
  }
  std::int32_t size = 0;
  EXPECT_EQ(DevFileSize(u"\\..\\outside.exe", size), 0);
}

TEST_F(DevicePathsTest, ComponentsAreFoundWhateverTheirCase) {
  WriteFile(root_ / "Sd Card/Update/FILE.Exe", Filled(10));
  std::string host;
  ASSERT_TRUE(HostPathFor(u"\\SD CARD\\update\\file.exe", host));
  EXPECT_EQ(host, (root_ / "Sd Card/Update/FILE.Exe").string());
  // A new file keeps its spelling below the folders that exist.
  ASSERT_TRUE(HostPathFor(u"\\sd card\\UPDATE\\New.sig", host));
  EXPECT_EQ(host, (root_ / "Sd Card/Update/New.sig").string());
  // Below a folder that does not exist, everything stays as spelt.
  ASSERT_TRUE(HostPathFor(u"\\sd card\\Missing\\file.exe", host));
  EXPECT_EQ(host, (root_ / "Sd Card/Missing/file.exe").string());
}

TEST_F(DevicePathsTest, SizesAndFailures) {
  WriteFile(root_ / "a.bin", Filled(1234));
  fs::create_directories(root_ / "folder");
  std::int32_t size = 0;
  ASSERT_EQ(DevFileSize(u"\\a.bin", size), 1);
  EXPECT_EQ(size, 1234);
  EXPECT_EQ(DevFileSize(u"\\folder", size), 0);
  EXPECT_EQ(DevFileSize(u"\\absent", size), 0);
  EXPECT_EQ(DevFolderExists(u"\\folder"), 1);
  EXPECT_EQ(DevFolderExists(u"\\a.bin"), 0);
  ArmFault(FaultPoint::kSize, 0, 1);
  EXPECT_EQ(DevFileSize(u"\\a.bin", size), 0);
  EXPECT_EQ(DevFileSize(u"\\a.bin", size), 1);
}

TEST_F(DevicePathsTest, CopyReplacesAndDeleteRemoves) {
  WriteFile(root_ / "from", Filled(10000, 3));
  WriteFile(root_ / "to", Filled(50000, 4));
  ASSERT_EQ(DevCopyFile(u"\\from", u"\\to"), 1);
  EXPECT_EQ(ReadFile(root_ / "to"), Filled(10000, 3));
  EXPECT_EQ(DevCopyFile(u"\\absent", u"\\to"), 0);
  EXPECT_EQ(DevDeleteFile(u"\\to"), 1);
  EXPECT_EQ(DevDeleteFile(u"\\to"), 0);
}

TEST_F(DevicePathsTest, ReadsThroughTheReadAheadBufferInAnyPieces) {
  const Bytes data = Filled(100000, 9);
  WriteFile(root_ / "data", data);
  std::uint8_t ahead[4096];
  DevFile file;
  ASSERT_TRUE(file.OpenRead(u"\\data", ahead, sizeof ahead));
  Bytes got;
  std::uint8_t piece[1500];
  std::size_t n = 0;
  while (file.ReadChunk(piece, 1000 + got.size() % 500, n)) got.insert(got.end(), piece, piece + n);
  EXPECT_EQ(got, data);
  // At the end, a read delivers nothing and fails.
  EXPECT_FALSE(file.ReadChunk(piece, 10, n));
  EXPECT_EQ(n, 0u);
  ASSERT_TRUE(file.Seek(99990));
  ASSERT_TRUE(file.ReadChunk(piece, 100, n));
  EXPECT_EQ(n, 10u);
}

TEST_F(DevicePathsTest, ACaseBlindLookupWhoseListingFailsFindsNothing) {
  // A read error part way through the folder is not its end: the match may lie beyond it.
  WriteFile(root_ / "Update/FILE.Exe", Filled(10));
  std::string host;
  ArmFault(FaultPoint::kList, 0, 1);
  EXPECT_FALSE(HostPathFor(u"\\update\\file.exe", host));
  ClearFaults();
  ASSERT_TRUE(HostPathFor(u"\\update\\file.exe", host));
  EXPECT_EQ(host, (root_ / "Update/FILE.Exe").string());
}

TEST_F(DevicePathsTest, AFolderListingThatFailsIsReportedAsFailed) {
  WriteFile(root_ / "Dir/a.bin", Filled(10));
  WriteFile(root_ / "Dir/b.bin", Filled(10));
  DevFind find;
  EXPECT_EQ(find.Open(u"\\Missing"), FindOpen::kMissingOrEmpty);
  EXPECT_EQ(find.Open(u"\\Dir\\a.bin"), FindOpen::kMissingOrEmpty);  // not a folder
  ASSERT_EQ(find.Open(u"\\Dir"), FindOpen::kOpened);
  DevFindEntry entry;
  ArmFault(FaultPoint::kList, 1, 1);
  EXPECT_TRUE(find.Next(entry));
  EXPECT_FALSE(find.Next(entry));
  EXPECT_TRUE(find.failed());
  EXPECT_FALSE(find.Next(entry));  // stays failed
  ClearFaults();
  ASSERT_EQ(find.Open(u"\\Dir"), FindOpen::kOpened);
  int entries = 0;
  while (find.Next(entry)) ++entries;
  EXPECT_EQ(entries, 2);
  EXPECT_FALSE(find.failed());
  ArmFault(FaultPoint::kEnumerate, 0, 1);
  EXPECT_EQ(find.Open(u"\\Dir"), FindOpen::kFailed);
}

}  // namespace
}  // namespace kelvane_test
