#include "debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fmradio {

std::string DefaultDebugLogPath(const std::string& dir, unsigned uid) {
  return dir + "/fmradio-debug-" + std::to_string(uid) + ".log";
}

bool PrepareDebugLog(const std::string& path, int64_t limit, std::string* error) {
  // O_NOFOLLOW: a link planted at the name is refused, not followed to another file. O_NONBLOCK
  // keeps a FIFO planted there from blocking the open; it is refused below as no plain file.
  const int fd =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int why = errno;
    struct stat there {};
    if (why == ELOOP) {
      *error = "the debug log " + path + " is a symbolic link";
    } else if (lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
      *error = "the debug log " + path + " is not a plain file";
    } else {
      *error = "cannot open the debug log " + path + ": " + std::strerror(why);
    }
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    *error = "cannot read the debug log's state: " + std::string(std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    *error = "the debug log " + path + " is not a plain file";
    ok = false;
  } else if (st.st_uid != geteuid()) {
    *error = "the debug log " + path + " belongs to another user";
    ok = false;
  } else if (st.st_nlink != 1) {
    *error = "the debug log " + path + " has other names (hard links)";
    ok = false;
  } else if (st.st_size > limit && ftruncate(fd, 0) != 0) {
    *error = "cannot empty the debug log " + path + ": " + std::strerror(errno);
    ok = false;
  }
  close(fd);
  return ok;
}

}  // namespace fmradio
