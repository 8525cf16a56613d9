#include "device/WriteOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvane {

int OpenForWriting(int dirFd, const char* name, WriteOpen how, mode_t mode) {
  // Looked at before opening, so that no device or FIFO is ever opened for writing.
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      return -1;
    }
  } else if (errno != ENOENT) {
    return -1;
  }
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC |
                    (how == WriteOpen::kAppend ? O_APPEND : 0);
  const int fd = openat(dirFd, name, flags, mode);
  if (fd < 0) return -1;  // ELOOP for a link put in place meanwhile
  int refusal = 0;
  if (fstat(fd, &st) != 0) {
    refusal = errno;
  } else if (!S_ISREG(st.st_mode)) {
    refusal = EINVAL;
  } else if (st.st_nlink > 1) {
    refusal = EMLINK;
  } else if (how == WriteOpen::kTruncate && st.st_size != 0 && ftruncate(fd, 0) != 0) {
    refusal = errno;
  }
  if (refusal != 0) {
    close(fd);
    errno = refusal;
    return -1;
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

const char* DescribeWriteRefusal(int error) {
  switch (error) {
    case ELOOP:
      return "it is a symbolic link (nothing is written through a link)";
    case EMLINK:
      return "it has other hard links (writing it would change another file)";
    case EINVAL:
      return "it is not a regular file";
    default:
      return std::strerror(error);
  }
}

}  // namespace kelvane
