// kelvane: the signing tool.
//   kelvane [--window] [--root DIR] [--key FILE]         the window on the X display
//   kelvane --headless [--root DIR] [--key FILE]         one run, reported on the terminal
//   kelvane --screenshot FILE.png [--events S] [--run]   the window drawn into a PNG
//   kelvane verify [--root DIR] [--json]                 checks a signed tree, writes nothing
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessSink.h"
#include "KelvaneWindow.h"
#include "OnDisplay.h"
#include "RunReport.h"
#include "Screenshot.h"
#include "device/DevicePaths.h"
#include "keys/Keys.h"
#include "project_version.h"
#include "run/SigningRun.h"
#include "x11/X11Backend.h"

namespace {

constexpr int kExitUsage = 2;

void Usage(std::FILE* out) {
  std::fputs(
      "usage: kelvane [--window] [--root DIR] [--key FILE]\n"
      "       kelvane --headless [--root DIR] [--key FILE]\n"
      "       kelvane --screenshot FILE.png [--events STEPS] [--run [--root DIR] [--key FILE]]\n"
      "       kelvane verify [--root DIR] [--json]       (also: kelvane --verify ...)\n"
      "  --root DIR    host folder standing for the device's \"\\\" (or KELVANE_ROOT)\n"
      "  --key FILE    signing key: one private key record, mode 0600 (or KELVANE_SIGNING_KEY)\n"
      "  --window      a 480 x 272 window instead of the whole screen\n"
      "  --headless    no window: one signing run, progress and result on the terminal\n"
      "  --json        with --headless or verify: the outcome of every file as JSON on stdout\n"
      "  verify        check every chosen file's signature and the signature list, writing\n"
      "                nothing: exit 0 when all are valid, 1 otherwise, 2 for usage errors\n"
      "  --version     the program's version\n"
      "  --screenshot  draw the window off-screen into FILE.png, after the STEPS if given:\n"
      "                'down X Y; move X Y; up X Y; wait; ok' (wait: for the result box,\n"
      "                ok: press Enter on it); --run lets a release on Start run for real\n",
      out);
}

// A device whose key file lacks the signing key's public half verifies nothing: every run then
// signs every file anew. Legal, but worth saying before the run.
void WarnIfKeyFileDisagrees() {
  const RsaPrivateKey* signing = nullptr;
  const RsaPublicKey* listed = nullptr;
  if (kelvane::FindSigningKey(kelvane::kSigningKeySet, kelvane::kSigningKeyId1,
                              kelvane::kSigningKeyId2, signing) != 0) {
    return;
  }
  const char* refusedFor = nullptr;
  std::string problem;
  switch (kelvane::LookUpPublicKey(kelvane::kSigningKeySet, kelvane::kSigningKeyId1,
                                   kelvane::kSigningKeyId2, listed, refusedFor)) {
    case kelvane::KeyLookup::kNoKeyFile:
      problem = "cannot be read (missing, a link, or not a file)";
      break;
    case kelvane::KeyLookup::kNoRecord:
      problem = "holds no public key with ids 2,2";
      break;
    case kelvane::KeyLookup::kRefused:
      problem = std::string("holds a public key with ids 2,2 that is refused: ") + refusedFor;
      break;
    case kelvane::KeyLookup::kFound:
      break;
  }
  if (problem.empty() &&
      (listed->bits != signing->bits ||
       std::memcmp(listed->modulus, signing->modulus, sizeof listed->modulus) != 0 ||
       std::memcmp(listed->publicExponent, signing->publicExponent,
                   sizeof listed->publicExponent) != 0)) {
    problem = "holds a public key with ids 2,2 that is not the signing key's";
  }
  if (!problem.empty()) {
    std::fprintf(stderr,
                 "kelvane: warning: the device's \\VORTAN\\pkeys2.e %s; no signature will "
                 "verify, so every file is signed anew\n",
                 problem.c_str());
  }
}

// The device root is given and is a folder; else says why.
bool RootUsable(const std::string& root) {
  if (root.empty()) {
    std::fputs("kelvane: no device root: give --root DIR or set KELVANE_ROOT\n", stderr);
    return false;
  }
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "kelvane: device root '%s' is missing or not a folder\n", root.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  bool verify = false;
  bool json = false;
  bool windowed = false;
  bool runs = false;
  std::string screenshot;
  std::string events;
  std::string root;
  std::string key;
  if (const char* env = std::getenv("KELVANE_ROOT")) root = env;
  if (const char* env = std::getenv("KELVANE_SIGNING_KEY")) key = env;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--verify" || (arg == "verify" && i == 1)) {
      verify = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--version") {
      std::printf("kelvane %s\n", project::kVersion);
      return 0;
    } else if (arg == "--window") {
      windowed = true;
    } else if (arg == "--run") {
      runs = true;
    } else if ((arg == "--root" || arg == "--key") && i + 1 < argc) {
      (arg == "--root" ? root : key) = argv[++i];
    } else if ((arg == "--screenshot" || arg == "--events") && i + 1 < argc) {
      (arg == "--screenshot" ? screenshot : events) = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "kelvane: unknown argument '%s'\n", arg.c_str());
      Usage(stderr);
      return kExitUsage;
    }
  }
  std::vector<kelvane::window::ScriptStep> steps;
  std::string scriptError;
  if (!kelvane::window::ParseScript(events, steps, scriptError)) {
    std::fprintf(stderr, "kelvane: --events: %s\n", scriptError.c_str());
    return kExitUsage;
  }
  const bool toFile = !screenshot.empty();
  if ((headless || verify) && toFile) {
    std::fputs("kelvane: --screenshot goes with neither --headless nor verify\n", stderr);
    return kExitUsage;
  }
  if (headless && verify) {
    std::fputs("kelvane: verify checks and --headless signs: give one of them\n", stderr);
    return kExitUsage;
  }
  if (json && !headless && !verify) {
    std::fputs("kelvane: --json goes with --headless or verify\n", stderr);
    return kExitUsage;
  }
  if (verify) {
    if (!RootUsable(root)) return kExitUsage;
    kelvane::SetDeviceRoot(root);
    kelvane::RunReport report(
        stdout, json ? kelvane::RunReport::Form::kJson : kelvane::RunReport::Form::kText);
    const int checked = kelvane::CheckingRun(report);
    report.Finish("verify");
    return checked == 0 ? 0 : 1;
  }
  std::unique_ptr<ui::X11Backend> display;
  if (!headless && !toFile) {
    display = kelvane::window::ConnectDisplay(windowed);
    if (!display) return kExitUsage;
  }
  // Without a font the window would show no text at all.
  if (std::string why; (toFile || display) && !kelvane::window::FontsUsable(why)) {
    std::fprintf(stderr, "kelvane: %s\n", why.c_str());
    return kExitUsage;
  }
  if (toFile && !runs) return kelvane::window::RunScreenshot(screenshot, steps, false);

  if (!RootUsable(root)) return kExitUsage;
  if (key.empty()) {
    std::fputs("kelvane: no signing key: give --key FILE or set KELVANE_SIGNING_KEY\n", stderr);
    return kExitUsage;
  }
  const kelvane::KeyLoadResult loaded = kelvane::LoadSigningKey(key);
  if (loaded != kelvane::KeyLoadResult::kOk) {
    std::fprintf(stderr, "kelvane: signing key '%s' %s\n", key.c_str(),
                 kelvane::DescribeKeyLoad(loaded));
    return kExitUsage;
  }
  kelvane::SetDeviceRoot(root);
  WarnIfKeyFileDisagrees();

  if (toFile || display) {
    const int code = toFile ? kelvane::window::RunScreenshot(screenshot, steps, true)
                            : kelvane::window::RunOnDisplay(std::move(display));
    kelvane::ForgetSigningKey();
    return code;
  }

  const bool terminal = isatty(STDOUT_FILENO) == 1;
  struct winsize size {};
  const unsigned columns =
      terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0u;
  kelvane::HeadlessSink lines(stdout, terminal, columns);
  kelvane::RunReport report(stdout, kelvane::RunReport::Form::kJson);
  kelvane::RunSink& sink = json ? static_cast<kelvane::RunSink&>(report) : lines;
  int runResult = -1;
  // The run lives on its own thread, as under the window.
  std::thread worker([&] { runResult = kelvane::SigningRun(sink); });
  worker.join();
  kelvane::ForgetSigningKey();
  if (json) report.Finish("sign");
  return runResult == 0 ? 0 : 1;
}
