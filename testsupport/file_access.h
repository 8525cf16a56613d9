// A test started as root meets file permission bits as any user does: while a
// WithoutFileAccessOverride lives, the calling thread works without CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH, the two capabilities that let root open, list and enter every file and
// folder whatever its mode. Everything else stays root's (the files the test made are still its
// own), other threads keep their capabilities, and the destructor gives them back.
//
// Capabilities belong to a thread (capset changes the calling thread only), so the test's own
// work runs unprivileged without a second process, a second user or files made readable to one.
// An unprivileged process has neither capability: the guard then changes nothing.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

class WithoutFileAccessOverride {
 public:
  WithoutFileAccessOverride() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    lowered_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutFileAccessOverride() {
    if (lowered_) syscall(SYS_capset, &header_, saved_);
  }
  WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
  WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool lowered_ = false;
};

}  // namespace testsupport
