// The kit's own files on the host, beyond what host.h offers: the copies a
// writer that died left behind, and reads that stop at a size the caller
// names, so that a file grown by accident or by malice is never read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trennic::platform::files {

// The temporary file WriteFileAtomic writes `nativePath` through, for the
// process `pid`: "PATH.tmpPID-N".
std::string TemporaryPath(const std::string& nativePath, long pid, uint32_t n);

// Removes the temporary files of `nativeDir` that belong to a file ending
// in `suffix` ("NAME.journal.tmpPID-N") and whose writer is no longer
// running. A live writer's file is left alone. Gives how many went.
size_t RemoveStaleTemporaries(const std::string& nativeDir, std::string_view suffix);

enum class ReadResult { Ok, Missing, TooLarge, Failed };

struct FileUpTo {
    ReadResult result = ReadResult::Failed;
    uint64_t size = 0;           // the file's size, also when it is too large
    std::vector<uint8_t> bytes;  // with Ok only
};

// A regular file of at most `maxBytes`, read whole; a larger one is not
// read at all.
FileUpTo ReadFileUpTo(const std::string& nativePath, uint64_t maxBytes);

}  // namespace trennic::platform::files
