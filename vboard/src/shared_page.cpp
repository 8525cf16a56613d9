// The shared page is a MAP_SHARED file mapping; its words are accessed with lock-free atomics,
// which hold across processes.
#include "shared_page.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "vboard/board.h"

namespace vboard::detail {

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);

SharedPage::SharedPage(const std::string& name) {
  std::string path = StateDirectory() + "/" + name;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "vboard: cannot open the shared page %s\n", path.c_str());
    return;
  }
  struct stat st {};
  // A new file is extended with zeros; an existing one keeps what other processes left.
  if (::fstat(fd, &st) != 0 || (st.st_size < off_t{kSize} && ::ftruncate(fd, off_t{kSize}) != 0)) {
    ::close(fd);
    return;
  }
  void* p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "vboard: cannot map the shared page %s\n", path.c_str());
    return;
  }
  base_ = p;
}

SharedPage::~SharedPage() {
  if (base_) ::munmap(base_, kSize);
}

uint32_t* SharedPage::Word(uint32_t offset) const {
  return static_cast<uint32_t*>(base_) + (offset & (kSize - 1)) / 4;
}

uint32_t SharedPage::Load(uint32_t offset) const {
  return std::atomic_ref<uint32_t>(*Word(offset)).load();
}

void SharedPage::Store(uint32_t offset, uint32_t value) {
  std::atomic_ref<uint32_t>(*Word(offset)).store(value);
}

uint32_t SharedPage::CompareExchange(uint32_t offset, uint32_t exchange, uint32_t comparand) {
  uint32_t expected = comparand;
  std::atomic_ref<uint32_t>(*Word(offset)).compare_exchange_strong(expected, exchange);
  return expected;
}

}  // namespace vboard::detail
