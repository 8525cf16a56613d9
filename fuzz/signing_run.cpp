// Whole signing runs. Input: a small tree for the Applications folder, as records of
//   kind (low 2 bits: 0 file, 1 folder and go into it, 2 back up one level, 3 symbolic link),
//   name length (up to 12) and name bytes (any but "/" and zero; "." and ".." become "_"),
//   for a file two size bytes (up to 4095) and a content seed.
// After one run on the fuzz key: every chosen file (non-empty; ".exe" or ".dll" at the end, or a
// boot image name in its folded path; not a ".sig") whose signature file is its own (no other
// chosen file shares it) and whose ".sig" covers its whole length holds a signature that OpenSSL
// accepts over the file's own bytes. A run that reports "Complete Signature!" has given every
// such file one, and a run over a tree with a link, or with a chosen file or folder whose name
// the device cannot spell, never completes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "device/DevicePaths.h"
#include "keys/Keys.h"
#include "run/RunSink.h"
#include "run/SigningRun.h"
#include "sigengine/bytes.h"
#include "sigfile/SigFile.h"
#include "text/Utf16.h"
#include "utf/utf.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxEntries = 10;
constexpr int kMaxChosen = 4;  // each costs a signature
std::string g_root;
std::string g_apps;

class NullSink : public kelvane::RunSink {
 public:
  void Post(std::uint32_t, std::u16string_view, std::int32_t) override {}
};

char16_t Fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

std::u16string Folded(std::u16string s) {
  for (char16_t& c : s) c = Fold(c);
  return s;
}

bool EndsFolded(const std::u16string& s, std::u16string_view end) {
  return s.size() >= end.size() && Folded(s.substr(s.size() - end.size())) == end;
}

struct Chosen {
  fs::path host;
  std::u16string device;  // spelt as the device would
  fs::path folder;
  std::u16string sigName;  // folded
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz::ScratchDir() + "/root";
  g_apps =
      g_root + "/SD Memory/GPS Update Files/{5E2C7A41-93D8-4F0B-A6E2-1C47B9D03F88}/Applications";
  fs::create_directories(g_root + "/VORTAN");
  kelvane::KeyFileRecord record{kelvane::kSigningKeyId1, kelvane::kSigningKeyId2,
                                RsaPublicKeyOf(fuzz::FuzzKey())};
  std::uint8_t bytes[kelvane::kKeyFileRecordSize];
  kelvane::StoreKeyFileRecord(record, bytes);
  fuzz::WriteHostFile(g_root + "/VORTAN/pkeys2.e", bytes, sizeof bytes);
  const std::string key = fuzz::ScratchDir() + "/signing.key";
  std::uint8_t keyBytes[sizeof(RsaPrivateKey)];
  std::memcpy(keyBytes, &fuzz::FuzzKey(), sizeof keyBytes);
  sigengine::StoreLe16(keyBytes, fuzz::FuzzKey().bits);
  fuzz::WriteHostFile(key, keyBytes, sizeof keyBytes, 0600);
  FUZZ_CHECK(kelvane::LoadSigningKey(key) == kelvane::KeyLoadResult::kOk);
  kelvane::SetDeviceRoot(g_root);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  fs::remove_all(g_apps, ec);
  fs::remove(g_root + "/SigList.log", ec);
  fs::create_directories(g_apps);
  fuzz::Reader in(data, size);
  std::vector<fs::path> stack{g_apps};
  bool hasLink = false;
  for (int n = 0; n < kMaxEntries && in.left() > 0; ++n) {
    const int kind = in.Byte() & 3;
    if (kind == 2) {
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    std::string name;
    for (std::uint8_t b : in.Bytes(in.Byte() % 13)) {
      name += b == '/' || b == 0 ? '_' : static_cast<char>(b);
    }
    if (name.empty() || name == "." || name == "..") name = "_";
    const fs::path path = stack.back() / name;
    if (fs::exists(fs::symlink_status(path, ec))) continue;
    if (kind == 1) {
      if (stack.size() < 4 && fs::create_directory(path, ec)) stack.push_back(path);
    } else if (kind == 3) {
      hasLink =
          symlink(name.size() % 2 == 0 ? ".." : "/etc/hostname", path.c_str()) == 0 || hasLink;
    } else {
      const std::size_t bytes = (in.Byte() | in.Byte() << 8) & 0xFFF;
      std::vector<std::uint8_t> content(bytes);
      std::uint32_t x = in.Byte() * 2654435761u + 7;
      for (auto& v : content) v = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
      fuzz::WriteHostFile(path.string(), content.data(), content.size());
    }
  }

  // The chosen files, found here by the documented rules.
  std::vector<Chosen> chosen;
  bool unspellable = false;
  const std::u16string base(kelvane::kApplicationsFolder);
  for (auto it = fs::recursive_directory_iterator(g_apps, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (it->is_symlink() || !(it->is_regular_file() || it->is_directory())) continue;
    std::u16string device = base;
    bool spellable = true;
    for (const auto& part : fs::relative(p, g_apps)) {
      // As the device lists a name it cannot spell: U+FFFD for what does not decode, and for "\".
      std::u16string wide;
      if (!utf::Utf8ToUtf16(part.string(), wide)) {
        spellable = false;
        wide.clear();
        for (unsigned char c : part.string()) wide += c < 0x80 ? char16_t{c} : u'\uFFFD';
      }
      for (char16_t& c : wide) {
        if (c == u'\\') {
          spellable = false;
          c = u'\uFFFD';
        }
      }
      device += u'\\';
      device += wide;
    }
    if (it->is_directory()) {
      if (!spellable) unspellable = true;
      continue;
    }
    if (it->file_size() == 0 || EndsFolded(device, u".sig")) continue;
    const bool listed = EndsFolded(device, u"exe") || EndsFolded(device, u"dll");
    const std::u16string folded = Folded(device);
    const bool boot = folded.find(u"eboot.nb0") != std::u16string::npos ||
                      folded.find(u"nk.nb0") != std::u16string::npos;
    if (!listed && !boot) continue;
    if (!spellable) {
      unspellable = true;
      continue;
    }
    // Its signature file: the path up to the last ".", then ".sig".
    const std::size_t dot = device.rfind(u'.');
    const std::u16string sig =
        (dot == std::u16string::npos ? device : device.substr(0, dot)) + u".sig";
    chosen.push_back({p, device, p.parent_path(), Folded(sig)});
  }
  if (static_cast<int>(chosen.size()) > kMaxChosen) return 0;  // too costly to sign; not a case

  NullSink sink;
  const int result = kelvane::SigningRun(sink);
  if (hasLink || unspellable) FUZZ_CHECK(result != 0);

  std::map<std::u16string, int> sharing;
  for (const Chosen& c : chosen) ++sharing[c.sigName];
  for (const Chosen& c : chosen) {
    if (sharing[c.sigName] != 1) continue;  // App.exe and App.dll re-sign each other
    const std::size_t cut = c.sigName.rfind(u'\\');
    const std::u16string sigDevice = c.device.substr(0, cut) + c.sigName.substr(cut);
    kelvane::SignatureRecord record{};
    const bool present = kelvane::ReadSigFile(sigDevice, record) == 1;
    const auto fileSize = static_cast<std::int32_t>(fs::file_size(c.host));
    if (result == 0)
      FUZZ_CHECK(present && record.rangeOffset == 0 && record.rangeLength == fileSize);
    if (!present || record.rangeOffset != 0 || record.rangeLength != fileSize) continue;
    if (record.digestKind != DigestMd5) continue;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fileSize));
    FILE* f = std::fopen(c.host.c_str(), "rb");
    FUZZ_CHECK(f != nullptr && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size());
    std::fclose(f);
    FUZZ_CHECK(fuzz::OpenSslAcceptsMd5(RsaPublicKeyOf(fuzz::FuzzKey()), record.signature,
                                       static_cast<std::uint32_t>(record.signatureLength),
                                       bytes.data(), bytes.size()));
  }
  return 0;
}
