// A ".sig" file through VerifyFile. Input: the whole signature file of "\Apps\App.exe" on a device
// whose key file holds the fuzz key's public half (ids 2, 2). Whatever verifies must be a genuine
// MD5 signature of the whole file by that key in OpenSSL's judgement, and a record that covers
// the whole file.
#include <sys/stat.h>

#include <string>

#include "FuzzSupport.h"
#include "device/DevicePaths.h"
#include "keys/Keys.h"
#include "sigfile/SigFile.h"

namespace {

std::string g_sigPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string root = fuzz::ScratchDir() + "/root";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/VORTAN").c_str(), 0755);
  mkdir((root + "/Apps").c_str(), 0755);
  kelvane::KeyFileRecord record{kelvane::kSigningKeyId1, kelvane::kSigningKeyId2,
                                RsaPublicKeyOf(fuzz::FuzzKey())};
  std::uint8_t bytes[kelvane::kKeyFileRecordSize];
  kelvane::StoreKeyFileRecord(record, bytes);
  fuzz::WriteHostFile(root + "/VORTAN/pkeys2.e", bytes, sizeof bytes);
  const auto content = fuzz::SignedFileContent();
  fuzz::WriteHostFile(root + "/Apps/App.exe", content.data(), content.size());
  kelvane::SetDeviceRoot(root);
  g_sigPath = root + "/Apps/App.sig";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::WriteHostFile(g_sigPath, data, size);
  if (kelvane::VerifyFile(u"\\Apps\\App.exe", 1) != 1) return 0;
  kelvane::SignatureRecord record;
  FUZZ_CHECK(kelvane::CheckSigRecord(u"\\Apps\\App.exe", record) == 1);
  FUZZ_CHECK(record.keySet == 1 && record.rangeOffset == 0 && record.rangeLength == 3000);
  FUZZ_CHECK(record.digestKind == DigestMd4 || record.digestKind == DigestMd5);
  if (record.digestKind == DigestMd5) {
    const auto content = fuzz::SignedFileContent();
    FUZZ_CHECK(fuzz::OpenSslAcceptsMd5(RsaPublicKeyOf(fuzz::FuzzKey()), record.signature,
                                       static_cast<std::uint32_t>(record.signatureLength),
                                       content.data(), content.size()));
  }
  return 0;
}
