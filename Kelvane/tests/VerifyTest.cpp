// `kelvane verify` on a signed tree and on trees spoilt one way each, and `--headless --json`:
// exit codes and the JSON report, read back by python3's json module.
#include <sys/stat.h>

#include <map>

#include "KelvaneTest.h"
#include "child_program.h"
#include "project_version.h"

namespace kelvane_test {
namespace {

using testsupport::ProgramRun;
using testsupport::RunShell;

const std::string kKelvane = KELVANE_BIN;

class VerifyTest : public DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    InstallKeys();
    WriteFile(Apps() / "App.exe", Filled(3000, 1));
    WriteFile(Apps() / "Bin/Player.dll", Filled(5000, 2));
    WriteFile(Apps() / "Boot/nk.nb0", Filled(700, 3));
    const ProgramRun r =
        RunShell(kKelvane + " --headless --root " + Q(root_) + " --key " + Q(tmp_ / "signing.key"));
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // The report as "status path" per file, through python3's json module; "ok" and "command" too.
  std::map<std::string, std::string> Json(const std::string& args, int& status) {
    const fs::path out = tmp_ / "report.json";
    const ProgramRun run = RunShell(kKelvane + " " + args + " > " + Q(out));
    status = run.status;
    const ProgramRun parsed = RunShell(
        "python3 -c 'import json,sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "print(\"ok\", d[\"ok\"])\n"
        "print(\"command\", d[\"command\"])\n"
        "for f in d[\"files\"]: print(f[\"status\"], f[\"path\"], \"|\", f.get(\"reason\", "
        "\"\"))\n' " +
        Q(out));
    EXPECT_EQ(parsed.status, 0) << parsed.output;
    std::map<std::string, std::string> lines;
    std::size_t start = 0;
    while (start < parsed.output.size()) {
      std::size_t end = parsed.output.find('\n', start);
      if (end == std::string::npos) end = parsed.output.size();
      const std::string line = parsed.output.substr(start, end - start);
      const std::size_t space = line.find(' ');
      if (space != std::string::npos) lines[line.substr(space + 1)] = line.substr(0, space);
      start = end + 1;
    }
    return lines;
  }

  std::string Verify() { return "verify --json --root " + Q(root_); }

  static std::string Path(const std::string& below) {
    return "\\SD Memory\\GPS Update Files\\{5E2C7A41-93D8-4F0B-A6E2-1C47B9D03F88}\\Applications\\" +
           below;
  }

  // Every file below the root with its size and modification time: what "writes nothing" keeps.
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Tree() const {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.is_regular_file()) files[e.path().string()] = {e.file_size(), e.last_write_time()};
    }
    return files;
  }
};

TEST_F(VerifyTest, ASignedTreeIsValid) {
  const auto before = Tree();
  int status = -1;
  auto report = Json(Verify(), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(report["True"], "ok");
  EXPECT_EQ(report["verify"], "command");
  EXPECT_EQ(report[Path("App.exe") + " | "], "valid");
  EXPECT_EQ(report[Path("Bin\\Player.dll") + " | "], "valid");
  // A boot image is reported folded, as the run reports it.
  EXPECT_EQ(report["\\sd memory\\gps update files\\{5e2c7a41-93d8-4f0b-a6e2-1c47b9d03f88}"
                   "\\applications\\boot\\nk.nb0 | "],
            "valid");
  EXPECT_EQ(report.size(), 2u + 3u) << "three files, nothing else";
  EXPECT_EQ(Tree(), before) << "verify writes nothing";
  // The text form says the same.
  const ProgramRun text = RunShell(kKelvane + " verify --root " + Q(root_));
  EXPECT_EQ(text.status, 0) << text.output;
  EXPECT_NE(text.output.find("all valid: 3 valid"), std::string::npos) << text.output;
}

TEST_F(VerifyTest, ASpoiltTreeIsNotValidAndSaysWhere) {
  const struct {
    const char* name;
    void (*spoil)(const fs::path& apps);
    std::string path;
    const char* status;
  } cases[] = {
      {"fileChanged", [](const fs::path& apps) { WriteFile(apps / "App.exe", Filled(3000, 9)); },
       Path("App.exe"), "wrong"},
      {"sigRemoved", [](const fs::path& apps) { fs::remove(apps / "Bin/Player.sig"); },
       Path("Bin\\Player.dll"), "missing"},
      {"extraListLine",
       [](const fs::path& apps) {
         std::ofstream list(apps / "SigList.log", std::ios::binary | std::ios::app);
         for (char c : std::string("\\mDOC 4\\\\Ghost.exe")) list << c << '\0';
         list << '\0' << '\0' << '\r' << '\0' << '\n' << '\0';
       },
       "\\mDOC 4\\\\Ghost.exe", "listed-not-signed"},
      {"listLineMissing",
       [](const fs::path& apps) {
         Bytes list = ReadFile(apps / "SigList.log");
         list.resize(list.size() / 2);  // the two entries are the same length
         WriteFile(apps / "SigList.log", list);
       },
       "", "not-listed"},
  };
  const Bytes list = ReadFile(Apps() / "SigList.log");
  const Bytes app = ReadFile(Apps() / "App.exe");
  const Bytes sig = ReadFile(Apps() / "Bin/Player.sig");
  for (const auto& c : cases) {
    c.spoil(Apps());
    int status = -1;
    auto report = Json(Verify(), status);
    EXPECT_EQ(status, 1) << c.name;
    EXPECT_EQ(report["False"], "ok") << c.name;
    bool found = false;
    for (const auto& [line, st] : report) {
      if (st == c.status && line.rfind(c.path, 0) == 0) found = true;
    }
    EXPECT_TRUE(found) << c.name;
    // Everything else is still valid.
    int valid = 0;
    for (const auto& entry : report) valid += entry.second == "valid";
    EXPECT_EQ(valid, std::string(c.status) == "wrong" || std::string(c.status) == "missing" ? 2 : 3)
        << c.name;
    WriteFile(Apps() / "SigList.log", list);
    WriteFile(Apps() / "App.exe", app);
    WriteFile(Apps() / "Bin/Player.sig", sig);
  }
  int status = -1;
  Json(Verify(), status);
  EXPECT_EQ(status, 0) << "restored";
}

TEST_F(VerifyTest, UsageErrorsAndTheHeadlessReport) {
  for (const std::string& args : std::vector<std::string>{
           "verify", "verify --root " + Q(tmp_ / "absent"), "--json",
           "verify --headless --root " + Q(root_), "verify --screenshot x.png"}) {
    const ProgramRun r = RunShell("env -u KELVANE_ROOT " + kKelvane + " " + args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.output;
  }
  // --headless --json: the signing run's report (here everything verified).
  WriteFile(Apps() / "New.exe", Filled(100, 7));
  int status = -1;
  auto report =
      Json("--headless --json --root " + Q(root_) + " --key " + Q(tmp_ / "signing.key"), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(report["sign"], "command");
  EXPECT_EQ(report[Path("New.exe") + " | "], "signed");
  EXPECT_EQ(report[Path("App.exe") + " | "], "valid");
  // A failure carries its reason.
  ASSERT_EQ(symlink("App.exe", (Apps() / "Alias.exe").c_str()), 0);
  report =
      Json("--headless --json --root " + Q(root_) + " --key " + Q(tmp_ / "signing.key"), status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(report[Path("Alias.exe") + " | is a symbolic link; the tree may hold none"], "link");
}

TEST(KelvaneVersion, BothProgramsPrintTheProjectsVersion) {
  for (const std::string& program : {std::string(KELVANE_BIN), std::string(KELVANE_KEYS_BIN)}) {
    const ProgramRun r = RunShell(program + " --version");
    EXPECT_EQ(r.status, 0);
    const std::string name = program.substr(program.rfind('/') + 1);
    EXPECT_EQ(r.output, name + " " + project::kVersion + "\n");
  }
}

}  // namespace
}  // namespace kelvane_test
