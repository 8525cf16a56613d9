// No heap memory on the engine's paths: every allocation entry point is counted while a sign and a
// verify run, and the library's objects must not even refer to an allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "sigengine/sigengine.h"
#include "test_util.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void Count() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// C allocator calls from this program's objects (the engine library included) are routed here by
// the linker's --wrap.
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* p, std::size_t size);
void* __wrap_malloc(std::size_t size) {
  Count();
  return __real_malloc(size);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
  Count();
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* p, std::size_t size) {
  Count();
  return __real_realloc(p, size);
}
}

// Replacements of the global allocation functions; the others forward to these.
void* operator new(std::size_t size) {
  Count();
  if (void* p = __real_malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  Count();
  return __real_malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

// Kept where the compiler cannot see them die, so the probe allocations are really made.
void* volatile probe;
int* volatile probeObject;

TEST(SigHeapUse, SignAndVerifyAllocateNothing) {
  sigengine_test::OpenSslKey key;
  ASSERT_TRUE(sigengine_test::MakeOpenSslKey(1024, "alloc", &key));
  const RsaPublicKey pub = RsaPublicKeyOf(key.record);
  static std::uint8_t data[5000];
  for (std::size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<std::uint8_t>(i * 13);
  static SignatureContext context;
  std::uint8_t signature[128];
  std::uint32_t length = 0;

  // The counter itself must see allocations, or finding none would prove nothing.
  counting = true;
  probe = std::malloc(16);
  probeObject = new int(5);
  counting = false;
  std::free(probe);
  delete probeObject;
  ASSERT_EQ(allocations.load(), 2);
  allocations = 0;

  counting = true;
  EngineStatus status = SigningBegin(&context, DigestMd5);
  for (std::size_t offset = 0; offset < sizeof data; offset += 1024) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1024, sizeof data - offset));
    if (status == StatusOk) status = SigningAdd(&context, data + offset, n);
  }
  if (status == StatusOk) status = SigningFinish(&context, signature, &length, &key.record);
  EngineStatus verified = VerifyingBegin(&context, DigestMd5);
  if (verified == StatusOk) verified = VerifyingAdd(&context, data, sizeof data);
  if (verified == StatusOk) verified = VerifyingFinish(&context, signature, length, &pub);
  const EngineStatus refused = VerifyingFinish(&context, signature, length, &pub);  // spent digest
  counting = false;

  EXPECT_EQ(status, StatusOk);
  EXPECT_EQ(verified, StatusOk);
  EXPECT_EQ(refused, StatusBadSignature);
  EXPECT_EQ(allocations.load(), 0);
}

TEST(SigHeapUse, LibraryRefersToNoAllocator) {
  const std::string listing = sigengine_test::WorkDir() + "/undefined.txt";
  ASSERT_EQ(sigengine_test::Run("nm -u -C " + std::string(SIGENGINE_ARCHIVE) + " > " + listing), 0);
  const sigengine_test::Bytes text = sigengine_test::ReadFile(listing);
  std::istringstream lines(std::string(text.begin(), text.end()));
  std::vector<std::string> symbols;
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("U ");
    if (at != std::string::npos) symbols.push_back(line.substr(at + 2));
  }
  // The listing is real: the engine does call memset.
  ASSERT_NE(std::find(symbols.begin(), symbols.end(), "memset"), symbols.end());
  for (const std::string& symbol : symbols) {
    for (const char* name : {"malloc", "calloc", "realloc", "aligned_alloc", "posix_memalign",
                             "__cxa_allocate_exception"}) {
      EXPECT_NE(symbol, name);
    }
    EXPECT_NE(symbol.rfind("operator new", 0), 0u) << symbol;
  }
}

}  // namespace
