// Shared test fixture: a temporary device root per test, a fresh signing key, and a sink that
// records what a run reports.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KeyTool.h"
#include "device/DevicePaths.h"
#include "device/Faults.h"
#include "keys/Keys.h"
#include "run/RunSink.h"
#include "sigengine/bytes.h"
#include "text/Utf16.h"
#include "utf/utf.h"

namespace kelvane_test {

// The tests reach the tool's names unqualified.
using namespace kelvane;

namespace fs = std::filesystem;

using sigengine::LoadLe32;
using sigengine::StoreLe32;

using Bytes = std::vector<std::uint8_t>;

inline const char* kAppsHost =
    "SD Memory/GPS Update Files/{5E2C7A41-93D8-4F0B-A6E2-1C47B9D03F88}/Applications";

// A path quoted for the shell command lines of the program tests.
inline std::string Q(const fs::path& p) {
  return "'" + p.string() + "'";
}

struct Post {
  std::uint32_t message;
  std::u16string text;
  std::int32_t param;
};

class RecordingSink : public RunSink {
 public:
  void Post(std::uint32_t message, std::u16string_view text, std::int32_t param) override {
    posts.push_back({message, std::u16string(text), param});
  }
  void Report(std::u16string_view path, Outcome outcome) override {
    reports.push_back({std::u16string(path), outcome});
  }
  // The paths reported with `outcome`.
  std::vector<std::u16string> Reported(Outcome outcome) const {
    std::vector<std::u16string> out;
    for (const auto& r : reports) {
      if (r.second == outcome) out.push_back(r.first);
    }
    return out;
  }
  std::vector<std::u16string> Progress() const {
    std::vector<std::u16string> out;
    for (const auto& p : posts) {
      if (p.message == SigProgressMessage) out.push_back(p.text);
    }
    return out;
  }
  std::vector<kelvane_test::Post> posts;
  std::vector<std::pair<std::u16string, Outcome>> reports;
};

// One generated key per test process: generation is the slow part.
inline const RsaPrivateKey& TestKey() {
  static RsaPrivateKey key = [] {
    RsaPrivateKey k;
    std::string error;
    if (!keytool::GenerateKey(k, error)) ADD_FAILURE() << error;
    return k;
  }();
  return key;
}

class DeviceRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelvane-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    tmp_ = pattern;
    root_ = tmp_ / "root";
    fs::create_directories(root_);
    SetDeviceRoot(root_.string());
    ClearFaults();
  }

  void TearDown() override {
    ClearFaults();
    ForgetSigningKey();
    std::error_code ignored;
    fs::remove_all(tmp_, ignored);
  }

  // Loads the test key as the signing key and writes its public half as the device's key file.
  void InstallKeys() {
    const std::string priv = (tmp_ / "signing.key").string();
    std::string error;
    ASSERT_TRUE(keytool::WritePrivateRecord(priv, TestKey(), error)) << error;
    ASSERT_EQ(LoadSigningKey(priv), KeyLoadResult::kOk);
    fs::create_directories(root_ / "VORTAN");
    ASSERT_TRUE(keytool::WriteKeyFileRecord((root_ / "VORTAN/pkeys2.e").string(), 2, 2,
                                            RsaPublicKeyOf(TestKey()), true, error))
        << error;
  }

  fs::path Apps() const { return root_ / kAppsHost; }

  // Device path of a file below the Applications folder ("Bin/Player.exe").
  static std::u16string AppDevicePath(const std::string& below) {
    std::u16string tail;
    std::string b = below;
    for (char& c : b) {
      if (c == '/') c = '\\';
    }
    utf::Utf8ToUtf16(b, tail);
    return std::u16string(kApplicationsFolder) + u"\\" + tail;
  }

  static void WriteFile(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  static Bytes Filled(std::size_t size, std::uint8_t seed = 1) {
    Bytes b(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
      x = x * 1103515245u + 12345u;
      v = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
  }

  static Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Backdates a file, so that a later rewrite shows in its modification time.
  static void Backdate(const fs::path& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
  }
  static bool IsBackdated(const fs::path& path) {
    return fs::last_write_time(path) < fs::file_time_type::clock::now() - std::chrono::hours(24);
  }

  fs::path tmp_;
  fs::path root_;
};

}  // namespace kelvane_test
