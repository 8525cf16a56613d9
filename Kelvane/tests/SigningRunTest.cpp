#include <unistd.h>

#include <ostream>

#include <algorithm>

#include "KelvaneTest.h"
#include "run/SigningRun.h"
#include "sigfile/SigFile.h"
#include "testsupport/file_access.h"

namespace kelvane_test {
namespace {

class SigningRunTest : public DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    InstallKeys();
  }

  int Run() {
    sink_.posts.clear();
    sink_.reports.clear();
    return SigningRun(sink_);
  }

  // The run's outcome as posted: exactly one done message, the last post.
  int Done() const {
    EXPECT_FALSE(sink_.posts.empty());
    if (sink_.posts.empty()) return -1;
    EXPECT_EQ(sink_.posts.back().message, SigDoneMessage);
    EXPECT_EQ(std::count_if(sink_.posts.begin(), sink_.posts.end(),
                            [](const auto& p) { return p.message == SigDoneMessage; }),
              1);
    return sink_.posts.back().param;
  }

  // The list's lines, parsed from its bytes (and the bytes checked to be well formed).
  static std::vector<std::u16string> ListLines(const fs::path& list) {
    const Bytes b = ReadFile(list);
    std::vector<std::u16string> lines;
    std::u16string line;
    EXPECT_EQ(b.size() % 2, 0u);
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(b[i] | b[i + 1] << 8);
      if (c == 0) {
        // The terminator is followed by CR LF.
        EXPECT_TRUE(i + 5 < b.size() && b[i + 2] == 0x0D && b[i + 3] == 0 && b[i + 4] == 0x0A &&
                    b[i + 5] == 0);
        lines.push_back(line);
        line.clear();
        i += 4;
      } else {
        line.push_back(c);
      }
    }
    EXPECT_TRUE(line.empty());
    return lines;
  }

  fs::path SdList() const { return Apps() / "SigList.log"; }
  fs::path RootList() const { return root_ / "SigList.log"; }

  static std::u16string ListLineFor(const std::u16string& devicePath) {
    return u"\\mDOC 4\\" + devicePath.substr(kApplicationsFolder.size());
  }

  RecordingSink sink_;
};

TEST_F(SigningRunTest, PlayerExampleListBytes) {
  WriteFile(Apps() / "Bin/Player.exe", Filled(3000));
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Done(), 1);
  Bytes expected;
  for (char c : std::string("\\mDOC 4\\\\Bin\\Player.exe")) {
    expected.push_back(static_cast<std::uint8_t>(c));
    expected.push_back(0);
  }
  ASSERT_EQ(expected.size(), 46u);
  for (int b : {0x00, 0x00, 0x0D, 0x00, 0x0A, 0x00})
    expected.push_back(static_cast<std::uint8_t>(b));
  EXPECT_EQ(ReadFile(SdList()), expected);
  EXPECT_EQ(ReadFile(RootList()), expected);  // stays in the root after the run
  EXPECT_EQ(sink_.Progress(), std::vector<std::u16string>{AppDevicePath("Bin/Player.exe")});
  EXPECT_TRUE(fs::exists(Apps() / "Bin/Player.sig"));
}

TEST_F(SigningRunTest, MissingOrEmptyApplicationsFolderGivesAnEmptyList) {
  // Missing.
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Done(), 1);
  EXPECT_EQ(fs::file_size(RootList()), 0u);
  EXPECT_FALSE(fs::exists(SdList()));  // nowhere to copy it to
  // Empty, with an old list on the SD card that must not survive.
  fs::create_directories(Apps());
  WriteFile(SdList(), Bytes(52, 0x41));
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Done(), 1);
  ASSERT_TRUE(fs::exists(SdList()));
  EXPECT_EQ(fs::file_size(SdList()), 0u);
  EXPECT_TRUE(sink_.Progress().empty());
}

TEST_F(SigningRunTest, WalkChoices) {
  const Bytes data = Filled(2000);
  const char* taken[] = {"SETUP.EXE", "Readmeexe", "lib.Dll", "Old.exe/Inner.exe",
                         "Deep/er/Tool.exe"};
  const char* bootImages[] = {"nk.nb0", "Sub/NK.NB0", "junk.nb0", "EBoot.nb0.bak"};
  const char* passedOver[] = {"readme.txt", "Setup.ex", "data.bin", "exe/notes"};
  for (const char* f : taken) WriteFile(Apps() / f, data);
  for (const char* f : bootImages) WriteFile(Apps() / f, data);
  for (const char* f : passedOver) WriteFile(Apps() / f, data);
  WriteFile(Apps() / "Zero.dll", {});
  WriteFile(Apps() / "empty/nk.nb0", {});

  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Done(), 1);

  std::vector<std::u16string> expectedProgress, expectedList;
  for (const char* f : taken) {
    expectedProgress.push_back(AppDevicePath(f));
    expectedList.push_back(ListLineFor(AppDevicePath(f)));
  }
  for (const char* f : bootImages) {
    std::u16string folded = AppDevicePath(f);
    U16FoldInPlace(folded.data());
    expectedProgress.push_back(folded);  // reported in lower case, never listed
  }
  auto progress = sink_.Progress();
  auto list = ListLines(SdList());
  std::sort(progress.begin(), progress.end());
  std::sort(expectedProgress.begin(), expectedProgress.end());
  std::sort(list.begin(), list.end());
  std::sort(expectedList.begin(), expectedList.end());
  EXPECT_EQ(progress, expectedProgress);
  EXPECT_EQ(list, expectedList);

  // Each chosen file verifies now; the files are used as found, whatever their case.
  for (const char* f : taken) EXPECT_EQ(VerifyFile(AppDevicePath(f), 1), 1) << f;
  for (const char* f : bootImages) EXPECT_EQ(VerifyFile(AppDevicePath(f), 1), 1) << f;
  EXPECT_TRUE(fs::exists(Apps() / "Sub/NK.sig"));
  EXPECT_TRUE(fs::exists(Apps() / "EBoot.nb0.sig"));
  EXPECT_TRUE(fs::exists(Apps() / "Readmeexe.sig"));
  // The folder Old.exe is walked, never signed; zero-length files are left alone.
  EXPECT_TRUE(fs::exists(Apps() / "Old.exe/Inner.sig"));
  EXPECT_FALSE(fs::exists(Apps() / "Old.sig"));
  EXPECT_FALSE(fs::exists(Apps() / "Zero.sig"));
  EXPECT_FALSE(fs::exists(Apps() / "empty/nk.sig"));
  EXPECT_FALSE(fs::exists(Apps() / "readme.sig"));
  EXPECT_FALSE(fs::exists(Apps() / "Setup.sig"));
}

TEST_F(SigningRunTest, AllSignedRunWritesNoSignatureButListsAll) {
  const char* files[] = {"A.exe", "B.dll", "Bin/C.exe", "nk.nb0"};
  for (const char* f : files) WriteFile(Apps() / f, Filled(4000, static_cast<std::uint8_t>(f[0])));
  ASSERT_EQ(Run(), 0);
  const auto firstList = ReadFile(SdList());
  for (const char* f : {"A.sig", "B.sig", "Bin/C.sig", "nk.sig"}) Backdate(Apps() / f);

  // Without a signing key any signing would fail the run: success proves none was needed.
  ForgetSigningKey();
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Done(), 1);
  for (const char* f : {"A.sig", "B.sig", "Bin/C.sig", "nk.sig"}) {
    EXPECT_TRUE(IsBackdated(Apps() / f)) << f;
  }
  EXPECT_EQ(ListLines(SdList()).size(), 3u);
  auto a = ListLines(SdList());
  std::sort(a.begin(), a.end());
  auto b = ListLines(RootList());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  EXPECT_EQ(ReadFile(SdList()).size(), firstList.size());
}

TEST_F(SigningRunTest, NoKeyFileReSignsEverythingOnEveryRun) {
  fs::remove(root_ / "VORTAN/pkeys2.e");
  for (const char* f : {"A.exe", "B.dll"}) WriteFile(Apps() / f, Filled(3000));
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Done(), 1);
    for (const char* f : {"A.sig", "B.sig"}) {
      EXPECT_FALSE(IsBackdated(Apps() / f)) << f << " run " << run;
      Backdate(Apps() / f);
    }
    EXPECT_EQ(ListLines(SdList()).size(), 2u);
  }
}

TEST_F(SigningRunTest, AppExeAndAppDllReSignEachOtherOnEveryRun) {
  WriteFile(Apps() / "App.exe", Filled(3000, 1));
  WriteFile(Apps() / "App.dll", Filled(4000, 2));
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Done(), 1);
    EXPECT_EQ(ListLines(SdList()).size(), 2u);
    // Whichever was taken up last owns the shared App.sig.
    const auto progress = sink_.Progress();
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(VerifyFile(progress[1], 1), 1);
    EXPECT_EQ(VerifyFile(progress[0], 1), 0);
  }
}

TEST_F(SigningRunTest, FailureOnTheThirdChosenFile) {
  for (const char* f : {"A.exe", "B.exe", "C.exe", "D.exe", "E.exe"}) {
    WriteFile(Apps() / f, Filled(3000, static_cast<std::uint8_t>(f[0])));
  }
  // The list is the first file created, then one signature file per signed file.
  ArmFault(FaultPoint::kCreate, 3);
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(Done(), 0);
  const auto progress = sink_.Progress();
  ASSERT_EQ(progress.size(), 3u);  // nothing after the failing file is visited
  const std::vector<std::u16string> expected = {ListLineFor(progress[0]), ListLineFor(progress[1])};
  EXPECT_EQ(ListLines(SdList()), expected);
  EXPECT_EQ(ListLines(RootList()), expected);
}

TEST_F(SigningRunTest, FailureDeepInTheTreeEndsEveryLevel) {
  WriteFile(Apps() / "a/b/c/Deep.exe", Filled(100));
  ArmFault(FaultPoint::kCreate, 1);
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(Done(), 0);
  EXPECT_EQ(fs::file_size(SdList()), 0u);
}

TEST_F(SigningRunTest, PathOf252CharactersFailsTheRun) {
  // Applications (79) + "\" + name: a name of 172 characters gives 252.
  const std::string name = std::string(168, 'x') + ".exe";
  WriteFile(Apps() / name, Filled(100));
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(Done(), 0);
  EXPECT_EQ(fs::file_size(SdList()), 0u);
  // One character less (251) is signed.
  fs::remove(Apps() / name);
  WriteFile(Apps() / name.substr(1), Filled(100));
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(ListLines(SdList()).size(), 1u);
}

TEST_F(SigningRunTest, PathsBeyondTheBufferFailWhenChosenAndAreSkippedOtherwise) {
  // A folder path of 250 characters: entries below it pass 259.
  const std::string folder = std::string(250 - 80, 'f');
  WriteFile(Apps() / folder / "notes.txt", Filled(100));
  WriteFile(Apps() / folder / "longer-name.bin", Filled(100));
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Done(), 1);
  WriteFile(Apps() / folder / "program.exe", Filled(100));
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(Done(), 0);
  fs::remove(Apps() / folder / "program.exe");
  WriteFile(Apps() / folder / "nk.nb0.img", Filled(100));
  EXPECT_EQ(Run(), -1);
  fs::remove(Apps() / folder / "nk.nb0.img");
  fs::create_directories(Apps() / folder / "subfolder-too-long");
  EXPECT_EQ(Run(), -1);
  for (const auto& text : sink_.Progress()) EXPECT_LE(text.size(), kMaxPath - 1);
}

TEST_F(SigningRunTest, NamesTheDeviceCannotSpellFailWhenChosen) {
  WriteFile(Apps() / "bad\xff.txt", Filled(100));  // passed over, as any other such file
  EXPECT_EQ(Run(), 0);
  for (const char* name : {"bad\xff.exe", "back\\slash.dll"}) {
    WriteFile(Apps() / name, Filled(100));
    EXPECT_EQ(Run(), -1) << name;
    EXPECT_EQ(Done(), 0) << name;
    fs::remove(Apps() / name);
  }
}

TEST_F(SigningRunTest, ANameTheDeviceCannotSpellNeverSignsItsNeighbour) {
  // The name shown with U+FFFD must not reach a decoy that is really spelt so.
  for (const auto& [real, decoy] :
       {std::pair{"app\xff.exe", "app\xef\xbf\xbd.exe"}, std::pair{"a\\b.exe",
                                                                   "a\xef\xbf\xbd"
                                                                   "b.exe"}}) {
    fs::remove_all(Apps());
    WriteFile(Apps() / real, Filled(100, 1));
    WriteFile(Apps() / decoy, Filled(200, 2));
    EXPECT_EQ(Run(), -1) << real;
    EXPECT_EQ(Done(), 0) << real;
    ASSERT_EQ(sink_.Reported(Outcome::kUnspellable).size(), 1u) << real;
    // The decoy is signed at most once, for itself (when listed before the other).
    const auto lines = ListLines(SdList());
    EXPECT_LE(lines.size(), 1u) << real;
    EXPECT_EQ(sink_.Reported(Outcome::kSigned).size(), lines.size()) << real;
  }
}

struct TreeLink {
  const char* name;
  friend void PrintTo(const TreeLink& v, std::ostream* os) { *os << v.name; }
  const char* at;      // below the Applications folder
  const char* target;  // "@" stands for the temporary folder outside the root
};

class LinksInTheTree : public SigningRunTest, public ::testing::WithParamInterface<TreeLink> {};

TEST_P(LinksInTheTree, FailTheRunNamingTheLink) {
  WriteFile(Apps() / "Bin/App.exe", Filled(1000));
  WriteFile(tmp_ / "private.key", Filled(700, 9));
  fs::create_directories(tmp_ / "outside");
  WriteFile(tmp_ / "outside/OUTSIDE.exe", Filled(900, 4));
  std::string target = GetParam().target;
  if (target[0] == '@') target = tmp_.string() + target.substr(1);
  ASSERT_EQ(symlink(target.c_str(), (Apps() / GetParam().at).c_str()), 0);
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(Done(), 0);
  EXPECT_EQ(sink_.Reported(Outcome::kLink),
            std::vector<std::u16string>{AppDevicePath(GetParam().at)});
  EXPECT_EQ(sink_.Progress().back(), AppDevicePath(GetParam().at));
  // Nothing was signed or listed through it.
  EXPECT_FALSE(fs::exists(tmp_ / "private.sig"));
  EXPECT_FALSE(fs::exists(tmp_ / "outside/OUTSIDE.sig"));
  for (const auto& line : ListLines(SdList()))
    EXPECT_EQ(line, ListLineFor(AppDevicePath("Bin/App.exe")));
}

INSTANTIATE_TEST_SUITE_P(Walk, LinksInTheTree,
                         ::testing::Values(TreeLink{"toAPrivateFile", "Bin/leak.exe",
                                                    "@/private.key"},
                                           TreeLink{"toAFileInTheTree", "Bin/Alias.exe", "App.exe"},
                                           TreeLink{"dangling", "Bin/Dangling.exe", "nowhere"},
                                           TreeLink{"loopToItsFolder", "Bin/loop", ".."},
                                           TreeLink{"toAnOutsideFolder", "sub", "@/outside"},
                                           TreeLink{"notChosen", "Bin/readme.txt", "App.exe"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SigningRunTest, DeviceFoldersAreFoundWhateverTheirCase) {
  const fs::path lower =
      root_ / "sd memory/gps update files/{5e2c7a41-93d8-4f0b-a6e2-1c47b9d03f88}/applications";
  WriteFile(lower / "App.exe", Filled(1000));
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Done(), 1);
  EXPECT_EQ(ListLines(lower / "SigList.log").size(), 1u);
  EXPECT_TRUE(fs::exists(lower / "App.sig"));
}

// --- signature files are never taken up -------------------------------------------------------

// Creates the empty files `prefix + a` and `prefix + b` in `folder` so that the host lists a
// before b, trying name prefixes and both creation orders (hashed and ordered folders alike).
// Returns the prefix.
std::string ListedInOrder(const fs::path& folder, const std::string& a, const std::string& b) {
  auto listsFirst = [&](const std::string& x, const std::string& y) {
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name == x) return true;
      if (name == y) return false;
    }
    return false;
  };
  fs::create_directories(folder);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const std::string prefix = attempt == 0 ? "" : "v" + std::to_string(attempt);
    for (bool aFirst : {true, false}) {
      const fs::path pa = folder / (prefix + a), pb = folder / (prefix + b);
      std::ofstream(aFirst ? pa : pb).put('x');
      std::ofstream(aFirst ? pb : pa).put('x');
      if (listsFirst(prefix + a, prefix + b)) return prefix;
      fs::remove(pa);
      fs::remove(pb);
    }
  }
  ADD_FAILURE() << "no name lists " << a << " before " << b;
  return "";
}

struct OrderCase {
  const char* name;
  friend void PrintTo(const OrderCase& v, std::ostream* os) { *os << v.name; }
  const char* folder;    // below the Applications folder
  const char* signedAs;  // the file taken up
  const char* sigFile;   // its signature file, whose own name matches too
  bool signatureFirst;   // the host lists the signature file first
};

class SignatureFilesAreNotTakenUp : public SigningRunTest,
                                    public ::testing::WithParamInterface<OrderCase> {};

TEST_P(SignatureFilesAreNotTakenUp, WhateverTheFolderOrder) {
  const OrderCase& c = GetParam();
  const fs::path folder = Apps() / c.folder;
  const std::string prefix = c.signatureFirst ? ListedInOrder(folder, c.sigFile, c.signedAs)
                                              : ListedInOrder(folder, c.signedAs, c.sigFile);
  const std::string file = std::string(c.folder) + "/" + prefix + c.signedAs;
  const std::string sig = std::string(c.folder) + "/" + prefix + c.sigFile;
  WriteFile(Apps() / file, Filled(3000));
  ASSERT_EQ(SignFile(AppDevicePath(file), 0, 0, 5, 1, 2, 2), 1);
  ASSERT_TRUE(fs::exists(Apps() / sig));
  const Bytes signature = ReadFile(Apps() / sig);

  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Done(), 1);
    for (const auto& shown : sink_.Progress()) {
      EXPECT_FALSE(U16EqualFolded(shown, AppDevicePath(sig))) << "run " << run;
    }
    EXPECT_EQ(ReadFile(Apps() / sig), signature) << "run " << run;
    EXPECT_EQ(VerifyFile(AppDevicePath(file), 1), 1) << "run " << run;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walk, SignatureFilesAreNotTakenUp,
    ::testing::Values(OrderCase{"bootImageFirst", "Boot", "eboot.nb0.bak", "eboot.nb0.sig", false},
                      OrderCase{"bootSignatureFirst", "Boot", "eboot.nb0.bak", "eboot.nb0.sig",
                                true},
                      OrderCase{"inNkFolderAppFirst", "nk.nb0", "App.exe", "App.sig", false},
                      OrderCase{"inNkFolderSignatureFirst", "nk.nb0", "App.exe", "App.sig", true}),
    [](const auto& p) { return std::string(p.param.name); });

// --- folders that cannot be read -----------------------------------------------------------------

TEST_F(SigningRunTest, MissingAndEmptySubfoldersCountAsEmpty) {
  WriteFile(Apps() / "A.exe", Filled(1000));
  fs::create_directories(Apps() / "Empty");
  fs::create_directories(Apps() / "Deeper/Still/Empty");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Done(), 1);
}

TEST_F(SigningRunTest, AFolderWhoseNameTheDeviceCannotSpellFailsTheRun) {
  // No device path reaches the executable inside, so it could never be signed.
  WriteFile(Apps() / "bad\xff" / "App.exe", Filled(1000));
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(Done(), 0);
  EXPECT_FALSE(fs::exists(Apps() / "bad\xff" / "App.sig"));
}

TEST_F(SigningRunTest, AFolderWithoutReadPermissionFailsTheRun) {
  WriteFile(Apps() / "Locked/App.exe", Filled(1000));
  fs::permissions(Apps() / "Locked", fs::perms::none);
  int result = 0;
  {
    // Started as root (as CI runs), the run goes without root's way past permission bits.
    const testsupport::WithoutFileAccessOverride asAnyUser;
    std::error_code denied;
    fs::directory_iterator(Apps() / "Locked", denied);
    const bool readable = !denied;
    EXPECT_FALSE(readable) << "the folder without permissions can still be read";
    result = readable ? 0 : Run();
  }
  fs::permissions(Apps() / "Locked", fs::perms::owner_all);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Done(), 0);
}

TEST_F(SigningRunTest, AFolderReadThatFailsIsNotTheEndOfTheFolder) {
  // As readdir returning null with errno set (EOVERFLOW on a 32-bit host). Everything is signed
  // first, so that the fault's passes are the walk's reads alone.
  for (const char* f : {"A.exe", "Bin/B.exe", "Bin/Sub/C.dll", "Docs/readme.txt"}) {
    WriteFile(Apps() / f, Filled(1000, static_cast<std::uint8_t>(f[0])));
  }
  ASSERT_EQ(Run(), 0);
  int failed = 0;
  for (int skip = 0; skip < 200; ++skip) {
    ArmFault(FaultPoint::kList, skip, 1);
    const int result = Run();
    ClearFaults();
    if (result == 0) break;
    EXPECT_EQ(Done(), 0) << skip;
    ++failed;
  }
  // Every read of the four folders' entries up to their ends was a pass that failed the run.
  EXPECT_GE(failed, 4 + 4);
  EXPECT_LT(failed, 200);
  EXPECT_EQ(Run(), 0);
}

// --- nothing is written through a link
// -------------------------------------------------------------

struct LinkCase {
  const char* name;
  friend void PrintTo(const LinkCase& v, std::ostream* os) { *os << v.name; }
  bool sdList;       // the link is the list on the SD card rather than "\SigList.log"
  bool dangling;     // the link points at nothing yet
  bool deleteFails;  // the old SD list (here the link) cannot be deleted first
  int done;
};

class SigListLinks : public SigningRunTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SigListLinks, AreNeverWrittenThrough) {
  const LinkCase& c = GetParam();
  WriteFile(Apps() / "A.exe", Filled(1000));
  const fs::path outside = tmp_ / "outside.txt";
  if (!c.dangling) WriteFile(outside, Bytes{'k', 'e', 'e', 'p'});
  const fs::path link = c.sdList ? SdList() : RootList();
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  if (c.deleteFails) ArmFault(FaultPoint::kDelete, 0, 1);
  Run();
  EXPECT_EQ(Done(), c.done);
  if (c.dangling) {
    EXPECT_FALSE(fs::exists(outside));
  } else {
    EXPECT_EQ(ReadFile(outside), (Bytes{'k', 'e', 'e', 'p'}));
  }
  // Deleting the old SD list removes the link itself; the new list is then a file of its own.
  if (c.done == 1) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(SdList())));
    EXPECT_EQ(ListLines(SdList()).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walk, SigListLinks,
    ::testing::Values(LinkCase{"rootList", false, false, false, 0},
                      LinkCase{"rootListDangling", false, true, false, 0},
                      LinkCase{"sdListDeletedFirst", true, false, false, 1},
                      LinkCase{"sdListDanglingDeletedFirst", true, true, false, 1},
                      LinkCase{"sdListNotDeleted", true, false, true, 0},
                      LinkCase{"sdListDanglingNotDeleted", true, true, true, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SigningRunTest, ASignatureFileThatIsALinkFailsTheRunAndIsNotWrittenThrough) {
  WriteFile(Apps() / "A.exe", Filled(1000));
  const fs::path outside = tmp_ / "outside.bin";
  WriteFile(outside, Bytes(16, 0x77));
  ASSERT_EQ(symlink(outside.c_str(), (Apps() / "A.sig").c_str()), 0);
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(Done(), 0);
  EXPECT_EQ(ReadFile(outside), Bytes(16, 0x77));
  // Whichever comes first fails: the link as a link, or A.exe whose signature cannot be written.
  const auto progress = sink_.Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(progress.back() == AppDevicePath("A.exe") ||
              progress.back() == AppDevicePath("A.sig"));
}

struct ListFault {
  const char* name;
  friend void PrintTo(const ListFault& v, std::ostream* os) { *os << v.name; }
  FaultPoint point;
  int skip;
  int expectedDone;
};

class SigningRunListFaults : public SigningRunTest,
                             public ::testing::WithParamInterface<ListFault> {};

TEST_P(SigningRunListFaults, Outcome) {
  WriteFile(Apps() / "A.exe", Filled(1000));
  WriteFile(Apps() / "Bin/B.exe", Filled(1000));
  WriteFile(RootList(), Bytes(10, 0x55));  // an older run's list
  ArmFault(GetParam().point, GetParam().skip, 1);
  Run();
  EXPECT_EQ(Done(), GetParam().expectedDone);
  if (GetParam().point == FaultPoint::kCreate) {
    // The old list is not passed off as this run's.
    EXPECT_FALSE(fs::exists(SdList()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    SigList, SigningRunListFaults,
    ::testing::Values(
        // Deleting the old list on the SD card may fail (it is usually absent anyway).
        ListFault{"deleteOldList", FaultPoint::kDelete, 0, 1},
        // A folder that cannot be read may hold unsigned files: the run fails, whether it is a
        // subfolder or the root of the walk.
        ListFault{"enumerateSubfolder", FaultPoint::kEnumerate, 1, 0},
        ListFault{"enumerateRoot", FaultPoint::kEnumerate, 0, 0},
        // No list, a list missing an entry, or a list not on the SD card: failed run.
        ListFault{"createList", FaultPoint::kCreate, 0, 0},
        ListFault{"writeListEntry", FaultPoint::kWrite, 2, 0},
        ListFault{"copyList", FaultPoint::kCopy, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SigningRunTest, OneRunAtATime) {
  RunGuard held;
  ASSERT_TRUE(held.held());
  WriteFile(Apps() / "A.exe", Filled(1000));
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(Done(), 0);
  EXPECT_FALSE(fs::exists(RootList()));
}

struct ExtCase {
  std::u16string path;
  std::u16string ext;
  int result;
};

TEST(HasExtension, ComparesTheLastThreeCharactersIgnoringCase) {
  const ExtCase cases[] = {{u"Setup.exe", u"exe", 1}, {u"SETUP.EXE", u"exe", 1},
                           {u"Setupexe", u"exe", 1},  {u"lib.DlL", u"dll", 1},
                           {u"Setup.ex", u"exe", 0},  {u"xe", u"exe", 0},
                           {u"", u"exe", 0},          {u"a.exe.bak", u"exe", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(HasExtension(c.path, c.ext), c.result) << std::string(c.path.begin(), c.path.end());
  }
}

}  // namespace
}  // namespace kelvane_test
