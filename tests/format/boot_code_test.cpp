// The boot code of the templates decodes to the instructions it was written
// as: a byte typo in the tables would otherwise only show on a real BIOS.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "format/fat_templates.h"

namespace trennic::format {
namespace {

// "addr: mnemonic operands" lines of a 16-bit disassembly of `bytes`.
std::vector<std::string> Disassemble(const uint8_t* bytes, size_t size, unsigned vma) {
    // mkstemp writes the final name over the X characters, so this has to be a writable array. The
    // same buffer then serves the command line and the unlink.
    char path[] = "/tmp/trennic-boot-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return {};
    // A short write counts as a failure. The function then returns an empty list, which fails the
    // caller's comparison instead of passing on half the code.
    const bool written = ::write(fd, bytes, size) == static_cast<ssize_t>(size);
    ::close(fd);
    std::vector<std::string> out;
    if (written) {
        // A raw binary has no headers, so the format and the 16-bit machine must be named, and -D
        // decodes the whole input as code. The start address shifts both the printed addresses and
        // the jump targets: with 0x5A the first line reads "5a:".
        const std::string cmd =
            "objdump -D -b binary -mi8086 -M intel --adjust-vma=" + std::to_string(vma) + " " +
            path + " 2>/dev/null";
        FILE* pipe = ::popen(cmd.c_str(), "r");
        std::string text;
        char buf[4096];
        size_t n = 0;
        while (pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
        if (pipe) ::pclose(pipe);
        // Takes the address and the instruction and drops the hex bytes between them. Header lines
        // of the output do not fit the pattern and are skipped.
        static const std::regex line(R"(^\s*([0-9a-f]+):\s+(?:[0-9a-f]{2} )+\s*(.*?)\s*$)");
        std::istringstream in(text);
        std::string l;
        while (std::getline(in, l)) {
            std::smatch m;
            if (!std::regex_match(l, m, line)) continue;
            // objdump pads the mnemonic with blanks; folding them to one lets the expected text be
            // written plainly.
            std::string insn = std::regex_replace(m[2].str(), std::regex(R"(\s+)"), " ");
            out.push_back(m[1].str() + ": " + insn);
        }
    }
    ::unlink(path);
    return out;
}

bool HaveObjdump() {
    return std::system("command -v objdump >/dev/null 2>&1") == 0;
}

TEST(BootCode, MbrCopiesItselfPrintsTheMessageAndGivesUp) {
    if (!HaveObjdump()) GTEST_SKIP() << "objdump is not installed";
    const Sector mbr = MbrTemplate();
    const auto code = Disassemble(mbr.data(), 0x34, 0);
    // The code copies 0x100 words, which is 512 bytes, from 0x7C00 to 0x600. The far jump to 0x61E
    // then goes on in the copy at offset 0x1E, the instruction right after the jump.
    const std::vector<std::string> expected = {
        "0: cli",
        "1: xor ax,ax",
        "3: mov ss,ax",
        "5: mov sp,0x7c00",
        "8: mov ds,ax",
        "a: mov es,ax",
        "c: sti",
        "d: cld",
        "e: mov si,0x7c00",
        "11: mov di,0x600",
        "14: mov cx,0x100",
        "17: rep movs WORD PTR es:[di],WORD PTR ds:[si]",
        "19: jmp 0x0:0x61e",
        "1e: mov si,0x6b8",
        "21: lods al,BYTE PTR ds:[si]",
        "22: test al,al",
        "24: je 0x2f",
        "26: mov ah,0xe",
        "28: mov bx,0x7",
        "2b: int 0x10",
        "2d: jmp 0x21",
        "2f: int 0x18",
        "31: hlt",
        "32: jmp 0x31",
    };
    EXPECT_EQ(code, expected);
    // The copy at 0x0600 prints from 0x06B8: the message's offset in the sector.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mbr.data() + 0xB8)), kMbrMessage);
}

TEST(BootCode, Fat32BootSectorPrintsWaitsAndGivesUp) {
    if (!HaveObjdump()) GTEST_SKIP() << "objdump is not installed";
    const Sector boot = Fat32BootTemplate();
    // The jump at 0 lands on the code at 0x5A.
    EXPECT_EQ(Disassemble(boot.data(), 2, 0), std::vector<std::string>{"0: jmp 0x5a"});
    // 0x80 - 0x5A is 38 bytes: the code ends right where the message begins. It loads 0x7C80,
    // which is the load address 0x7C00 plus that offset 0x80.
    const auto code = Disassemble(boot.data() + 0x5A, 0x80 - 0x5A, 0x5A);
    const std::vector<std::string> expected = {
        "5a: cli",           "5b: xor ax,ax",     "5d: mov ss,ax",
        "5f: mov sp,0x7c00", "62: sti",           "63: mov ds,ax",
        "65: cld",           "66: mov si,0x7c80", "69: lods al,BYTE PTR ds:[si]",
        "6a: test al,al",    "6c: je 0x77",       "6e: mov ah,0xe",
        "70: mov bx,0x7",    "73: int 0x10",      "75: jmp 0x69",
        "77: xor ah,ah",     "79: int 0x16",      "7b: int 0x18",
        "7d: hlt",           "7e: jmp 0x7d",
    };
    EXPECT_EQ(code, expected);
    const std::string message(reinterpret_cast<const char*>(boot.data() + 0x80));
    EXPECT_FALSE(message.empty());
    // Keeps the message and its closing zero clear of the signature at 0x1FE, as the print loop
    // stops at a zero byte.
    EXPECT_LT(0x80 + message.size(), 0x1FEu);
}

}  // namespace
}  // namespace trennic::format
