// The FDM header reader on files of any size and content, into the caller's
// buffer sizes: nothing may land outside it (AddressSanitizer watches).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/hex_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A folder of its own: the kit resolves names the Windows way, by listing the folder.
    static const std::string path = [] {
        std::string dir = "/tmp/trennic-fuzz-fdm-" + std::to_string(::getpid());
        ::mkdir(dir.c_str(), 0700);
        return dir + "/FH.BIN";
    }();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) (void)std::fwrite(data, 1, size, f);
        (void)std::fclose(f);
    }
    for (size_t length : {size_t{0}, size_t{1}, size_t{64}, size_t{512}, size_t{4096}}) {
        auto dest = std::make_unique<uint8_t[]>(length + 1);
        if (!trennic::engine::ReadFdmHeader(path, dest.get(), length)) __builtin_trap();
    }
    return 0;
}
