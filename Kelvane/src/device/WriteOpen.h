// Opening a file for writing without ever writing through a link: the one way Kelvane and its key
// tools open what they write.
#pragma once

#include <sys/types.h>

namespace kelvane {

enum class WriteOpen { kTruncate, kAppend };

// Opens `name` in the folder `dirFd` (AT_FDCWD for a path from the current folder) for writing,
// created with `mode` when missing, else truncated or appended to. The last component is never
// followed: -1 with errno ELOOP when it is a symbolic link (dangling or not), EMLINK when the file
// has other hard links (writing would change a file elsewhere), EINVAL when it is not a regular
// file. Truncation happens only after these checks. Returns the descriptor (close-on-exec).
int OpenForWriting(int dirFd, const char* name, WriteOpen how, mode_t mode);

// A short reason for a failure of OpenForWriting, from its errno ("it is a symbolic link ...").
const char* DescribeWriteRefusal(int error);

}  // namespace kelvane
