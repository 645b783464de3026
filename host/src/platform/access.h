// What a saved file takes over from the file it replaces, or from its folder
// when it is new: owner, group, mode bits, ACL and user.* attributes.
#pragma once

#include <sys/types.h>

#include "platform/error.h"
#include "platform/fs.h"

namespace platform {

// Gives the file open as fd what it needs to stand in for the file `name` of
// the folder: that file's owner and group where the process may set them,
// its permission bits (0777; no set-id or sticky bit), its access ACL and its
// user.* extended attributes. An ACL that cannot be carried over is an error,
// as are the mode bits; a file system without ACLs has only the bits. With no
// plain file there, what a new file of the folder gets: its default ACL as a
// program creating the file with 0666 would get it, or without one 0666 less
// the umask.
Status take_access_of(int fd, const Fd& folder, const char* name);

// The process's file-mode creation mask.
mode_t process_umask();

}  // namespace platform
