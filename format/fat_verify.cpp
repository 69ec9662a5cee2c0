// Reading back the whole image a format wrote: a write that the drive took
// but did not keep is a failed format, not a volume checkers call broken.
#include <algorithm>
#include <cstring>
#include <vector>

#include "channel/commands.h"
#include "format/fat_image.h"

namespace trennic::format {

bool VerifyFatImage(platform::Handle h, uint32_t firstSector, const FatLayout& l,
                    const std::vector<ImageSector>& content) {
    const uint32_t total = l.ImageSectors();
    // Streamed like the write: one request's worth read, one expected.
    std::vector<uint8_t> back(size_t{kWriteChunkSectors} * kSectorBytes);
    std::vector<uint8_t> expected(back.size(), 0);
    size_t next = 0;
    for (uint32_t at = 0; at < total;) {
        const uint32_t count = std::min(kWriteChunkSectors, total - at);
        const size_t bytes = size_t{count} * kSectorBytes;
        std::fill(expected.begin(), expected.end(), uint8_t{0});
        for (; next < content.size() && content[next].index < at + count; ++next) {
            std::memcpy(expected.data() + size_t{content[next].index - at} * kSectorBytes,
                        content[next].bytes.data(), kSectorBytes);
        }
        if (!channel::CmdReadLba(h, back.data(), firstSector + at, count) ||
            std::memcmp(back.data(), expected.data(), bytes) != 0) {
            return false;
        }
        at += count;
    }
    return true;
}

}  // namespace trennic::format
