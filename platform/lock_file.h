// Named locks kept as lock files: a named mutex across threads and processes.
//
// Between processes the lock is an open-file-description lock on the whole
// file (the kernel drops it when the holder dies, like an abandoned mutex).
// Inside a process one shared state per file serialises the threads and
// counts the owner's recursion, since two descriptions of one file would
// conflict even within the process. A lock is not carried across fork():
// the child makes its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace trennic::platform {

// The lock file's name for a lock name: "trennic-<name>.lock". Characters
// that could leave the directory or confuse a shell ('/', '\\', controls,
// spaces) become '_'.
std::string LockFileName(std::string_view name);

// Where named locks live: TRENNIC_LOCK_DIR, else XDG_RUNTIME_DIR, else /tmp.
std::string DefaultLockDirectory();

// DefaultLockDirectory()/LockFileName(name).
std::string LockFilePath(std::string_view name);

// Makes the lock file when it is missing and returns a lock on it; null when
// the file cannot be made or opened (or is not a regular file).
std::unique_ptr<NamedLock> CreateFileLock(const std::string& path);

// A lock on an existing lock file; null while the file does not exist.
std::unique_ptr<NamedLock> OpenFileLock(const std::string& path);

// Same as CreateFileLock.
std::unique_ptr<NamedLock> MakeFileLock(const std::string& path);

}  // namespace trennic::platform
