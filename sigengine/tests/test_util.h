// Small helpers shared by the engine's tests: hex text, data files beside the tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sigengine_test {

using Bytes = std::vector<std::uint8_t>;

inline std::string Hex(const std::uint8_t* data, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}
inline std::string Hex(const Bytes& data) {
  return Hex(data.data(), data.size());
}

inline Bytes FromHex(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline std::string TestFile(const std::string& name) {
  return std::string(SIGENGINE_TEST_DIR) + "/" + name;
}

// Lines of a data file without comments and blank lines.
inline std::vector<std::string> DataLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace sigengine_test

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "child_program.h"
#include "sigengine/sigengine.h"

namespace sigengine_test {

// The test process's private folder (set by the test main).
inline std::string WorkDir() {
  const char* dir = std::getenv("VBOARD_STATE_DIR");
  return dir != nullptr ? dir : "/tmp";
}

// Runs a shell command line; its exit status. What it wrote is shown when it fails.
inline int Run(const std::string& command) {
  const testsupport::ProgramRun run = testsupport::RunShell(command);
  if (run.status != 0)
    std::fprintf(stderr, "%s: exit %d\n%s", command.c_str(), run.status, run.output.c_str());
  return run.status;
}

inline bool LoadPrivateKey(const std::string& path, RsaPrivateKey* key) {
  const Bytes data = ReadFile(path);
  if (data.size() != sizeof(RsaPrivateKey)) return false;
  std::memcpy(key, data.data(), sizeof *key);
  return true;
}

// A fresh `openssl genrsa` key of `bits` bits: PEM files and the engine's record of it.
struct OpenSslKey {
  std::string privatePem;
  std::string publicPem;
  RsaPrivateKey record;
};

inline bool MakeOpenSslKey(int bits, const std::string& name, OpenSslKey* key) {
  const std::string base = WorkDir() + "/" + name;
  key->privatePem = base + ".pem";
  key->publicPem = base + ".pub.pem";
  const std::string recordPath = base + ".key";
  return Run("openssl genrsa -out " + key->privatePem + " " + std::to_string(bits) +
             " 2>/dev/null") == 0 &&
         Run("openssl rsa -in " + key->privatePem + " -pubout -out " + key->publicPem +
             " 2>/dev/null") == 0 &&
         Run(std::string(PYTHON3) + " " + TestFile("keytool.py") + " record " + key->privatePem +
             " " + recordPath) == 0 &&
         LoadPrivateKey(recordPath, &key->record);
}

// A key of exactly `bits` bits made by the test's key tool (OpenSSL refuses the tiny ones).
inline bool MakeSmallKey(int bits, const std::string& name, RsaPrivateKey* key) {
  const std::string path = WorkDir() + "/" + name + ".key";
  return Run(std::string(PYTHON3) + " " + TestFile("keytool.py") + " small " +
             std::to_string(bits) + " " + path) == 0 &&
         LoadPrivateKey(path, key);
}

}  // namespace sigengine_test
