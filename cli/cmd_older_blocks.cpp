// trennic older read|write|lba2pba|pba-read|pba-write|pba-erase: raw
// logical and physical block access, to and from files, with a progress bar.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/older.h"
#include "frontend/check_text.h"

namespace trennic::cli {

namespace {

constexpr uint32_t kSector = 512;

}  // namespace

// The kit's pattern numbers are those of the checks' fixed patterns; 0 is none.
int PatternByName(const std::string& name) {
    if (name == "none") return 0;
    const int pattern = mendal::PatternByName(name);
    return pattern > 0 ? pattern : -1;
}

std::string PatternNames() {
    return "none, " + mendal::FixedPatternNames();
}

void ProgressBar::Update(uint64_t done, uint64_t total) {
    if (!shown_ || total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == last_) return;
    last_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), percent);
    drawn_ = true;
}

void ProgressBar::Done() {
    if (drawn_) std::fprintf(stderr, "\n");
    drawn_ = false;
}

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File OpenFile(const std::string& command, const std::string& path, const char* mode) {
    File f(std::fopen(path.c_str(), mode), &std::fclose);
    if (!f) std::fprintf(stderr, "trennic: %s: cannot open %s\n", command.c_str(), path.c_str());
    return f;
}

struct Transfer {
    std::string drive, file, pattern;
    uint32_t lba = 0, count = 0, block = 0, unit = 0, sector = 0;
};

void PrintDone(const Globals& g, const std::string& what, nlohmann::json fields) {
    if (g.json) {
        std::printf("%s\n", fields.dump(2).c_str());
        return;
    }
    std::printf("%s:", what.c_str());
    for (const auto& [k, v] : fields.items()) {
        std::printf(" %s %s", k.c_str(),
                    v.is_string() ? v.get<std::string>().c_str() : v.dump().c_str());
    }
    std::printf("\n");
}

// Reads `count` sectors into FILE through `read(buffer, offset, n)`.
template <typename Read>
int ReadToFile(const Globals& g, const std::string& command, const Transfer& t, Read read) {
    File out = OpenFile(command, t.file, "wb");
    if (!out) return 1;
    std::vector<uint8_t> buffer;
    bool written = true;
    const uint32_t status = RunTransfer(t.count, !g.json, [&](uint64_t done, uint32_t n) {
        buffer.resize(size_t{n} * kSector);
        const uint32_t s = read(buffer.data(), static_cast<uint32_t>(done), n);
        if (s == TN_OK &&
            std::fwrite(buffer.data(), 1, buffer.size(), out.get()) != buffer.size()) {
            written = false;
        }
        return written ? s : uint32_t{TN_ERR_OLD_WRITE};
    });
    if (!written) {
        std::fprintf(stderr, "trennic: %s: writing %s failed\n", command.c_str(), t.file.c_str());
        return 1;
    }
    return status == TN_OK ? 0 : ReportFailure(command, status);
}

// The sectors to write: a file's (whole sectors) or a named pattern's.
struct Source {
    File file{nullptr, &std::fclose};
    int pattern = 0;
    uint32_t count = 0;
    int exitStatus = 0;
};
Source OpenSource(const std::string& command, const Transfer& t) {
    Source s;
    if (t.file.empty() == t.pattern.empty()) {
        std::fprintf(stderr, "trennic: %s: give either --from FILE or --pattern NAME\n",
                     command.c_str());
        s.exitStatus = 2;
        return s;
    }
    if (!t.pattern.empty()) {
        s.pattern = PatternByName(t.pattern);
        if (s.pattern <= 0) {
            std::fprintf(stderr, "trennic: %s: '%s' is no pattern (one of %s)\n", command.c_str(),
                         t.pattern.c_str(), mendal::FixedPatternNames().c_str());
            s.exitStatus = 2;
        }
        s.count = t.count;
        return s;
    }
    struct stat st {};
    if (::stat(t.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "trennic: %s: cannot read %s\n", command.c_str(), t.file.c_str());
        s.exitStatus = 1;
        return s;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size % kSector != 0 || size / kSector > 0xFFFFFFFFu) {
        std::fprintf(stderr, "trennic: %s: %s is not a whole number of 512-byte sectors\n",
                     command.c_str(), t.file.c_str());
        s.exitStatus = 2;
        return s;
    }
    s.count = static_cast<uint32_t>(size / kSector);
    s.file = OpenFile(command, t.file, "rb");
    if (!s.file) s.exitStatus = 1;
    return s;
}

// Writes the source through `write(buffer or null, offset, n, pattern)`.
template <typename Write>
int WriteFromSource(const Globals& g, const std::string& command, Source& src, Write write) {
    std::vector<uint8_t> buffer;
    bool readOk = true;
    const uint32_t status = RunTransfer(src.count, !g.json, [&](uint64_t done, uint32_t n) {
        if (src.pattern != 0) return write(nullptr, static_cast<uint32_t>(done), n, src.pattern);
        buffer.resize(size_t{n} * kSector);
        if (std::fread(buffer.data(), 1, buffer.size(), src.file.get()) != buffer.size()) {
            readOk = false;
            return uint32_t{TN_ERR_OLD_READ};
        }
        return write(buffer.data(), static_cast<uint32_t>(done), n, 0);
    });
    if (!readOk) {
        std::fprintf(stderr, "trennic: %s: reading the source file failed\n", command.c_str());
        return 1;
    }
    return status == TN_OK ? 0 : ReportFailure(command, status);
}

void AddSourceOptions(CLI::App* sub, Transfer& t) {
    sub->add_option("--from", t.file, "File of whole 512-byte sectors to write");
    sub->add_option("--pattern", t.pattern, "Test pattern instead of a file: " + PatternNames());
    sub->add_option("--count", t.count, "Sectors to fill with the pattern");
}

void AddRead(CLI::App* older, Globals& g) {
    static Transfer t;
    auto* sub = older->add_subcommand("read", "Read COUNT logical sectors from LBA into FILE");
    sub->add_option("DRIVE", t.drive, "Drive letter")->required();
    sub->add_option("LBA", t.lba, "First logical sector")->required();
    sub->add_option("COUNT", t.count, "Number of sectors")->required();
    sub->add_option("FILE", t.file, "Output file")->required();
    Registry::SetRunner(sub, [&g] {
        OlderDrive d("older read", t.drive);
        if (!d.Opened()) return d.ExitStatus();
        const int rc = ReadToFile(g, "older read", t, [&](uint8_t* b, uint32_t off, uint32_t n) {
            return TN_READ_LBA(d.Handle(), b, t.lba + off, n);
        });
        if (rc == 0) {
            PrintDone(g, "read",
                      {{"device", d.Path()}, {"lba", t.lba}, {"count", t.count}, {"file", t.file}});
        }
        return rc;
    });
}

void AddWrite(CLI::App* older, Globals& g) {
    static Transfer t;
    auto* sub = older->add_subcommand("write", "Write logical sectors from LBA on");
    sub->add_option("DRIVE", t.drive, "Drive letter")->required();
    sub->add_option("LBA", t.lba, "First logical sector")->required();
    AddSourceOptions(sub, t);
    Registry::SetRunner(sub, [&g] {
        Source src = OpenSource("older write", t);
        if (src.exitStatus != 0) return src.exitStatus;
        OlderDrive d("older write", t.drive, OlderDrive::Use::Change);
        if (!d.Opened()) return d.ExitStatus();
        const int rc = WriteFromSource(
            g, "older write", src, [&](const uint8_t* b, uint32_t off, uint32_t n, int p) {
                return TN_WRITE_LBA(d.Handle(), b, t.lba + off, n, static_cast<unsigned char>(p));
            });
        if (rc == 0) {
            PrintDone(g, "written", {{"device", d.Path()}, {"lba", t.lba}, {"count", src.count}});
        }
        return rc;
    });
}

void AddLba2Pba(CLI::App* older, Globals& g) {
    static Transfer t;
    auto* sub = older->add_subcommand("lba2pba", "Where the controller keeps logical sector LBA");
    sub->add_option("DRIVE", t.drive, "Drive letter")->required();
    sub->add_option("LBA", t.lba, "Logical sector")->required();
    Registry::SetRunner(sub, [&g] {
        OlderDrive d("older lba2pba", t.drive);
        if (!d.Opened()) return d.ExitStatus();
        uint32_t block = 0, unit = 0, sector = 0;
        if (const uint32_t s = TN_LBA2PBA(d.Handle(), t.lba, &block, &unit, &sector); s != TN_OK) {
            return ReportFailure("older lba2pba", s);
        }
        PrintDone(g, "physical",
                  {{"lba", t.lba}, {"block", block}, {"unit", unit}, {"sector", sector}});
        return 0;
    });
}

void AddPhysicalPlace(CLI::App* sub, Transfer& t) {
    sub->add_option("DRIVE", t.drive, "Drive letter")->required();
    sub->add_option("BLOCK", t.block, "Physical block")->required();
    sub->add_option("UNIT", t.unit, "Unit within the block")->required();
    sub->add_option("SECTOR", t.sector, "Sector within the unit")->required();
}

void AddPbaRead(CLI::App* older, Globals& g) {
    static Transfer t;
    auto* sub = older->add_subcommand("pba-read", "Read COUNT physical sectors into FILE");
    AddPhysicalPlace(sub, t);
    sub->add_option("COUNT", t.count, "Number of sectors")->required();
    sub->add_option("FILE", t.file, "Output file")->required();
    Registry::SetRunner(sub, [&g] {
        OlderDrive d("older pba-read", t.drive);
        if (!d.Opened()) return d.ExitStatus();
        const int rc =
            ReadToFile(g, "older pba-read", t, [&](uint8_t* b, uint32_t off, uint32_t n) {
                return TN_READ_PBA(d.Handle(), b, t.block, t.unit, t.sector + off, n);
            });
        if (rc == 0) {
            PrintDone(g, "read",
                      {{"block", t.block},
                       {"unit", t.unit},
                       {"sector", t.sector},
                       {"count", t.count},
                       {"file", t.file}});
        }
        return rc;
    });
}

void AddPbaWrite(CLI::App* older, Globals& g) {
    static Transfer t;
    auto* sub = older->add_subcommand(
        "pba-write", "Write physical sectors (refused on controller system blocks)");
    AddPhysicalPlace(sub, t);
    AddSourceOptions(sub, t);
    Registry::SetRunner(sub, [&g] {
        Source src = OpenSource("older pba-write", t);
        if (src.exitStatus != 0) return src.exitStatus;
        OlderDrive d("older pba-write", t.drive, OlderDrive::Use::Change);
        if (!d.Opened()) return d.ExitStatus();
        const int rc = WriteFromSource(
            g, "older pba-write", src, [&](const uint8_t* b, uint32_t off, uint32_t n, int p) {
                return TN_WRITE_PBA(d.Handle(), b, t.block, t.unit, t.sector + off, n,
                                    static_cast<unsigned char>(p));
            });
        if (rc == 0) {
            PrintDone(
                g, "written",
                {{"block", t.block}, {"unit", t.unit}, {"sector", t.sector}, {"count", src.count}});
        }
        return rc;
    });
}

void AddPbaErase(CLI::App* older, Globals& g) {
    static Transfer t;
    auto* sub = older->add_subcommand("pba-erase",
                                      "Erase physical BLOCK (refused on controller system blocks)");
    sub->add_option("DRIVE", t.drive, "Drive letter")->required();
    sub->add_option("BLOCK", t.block, "Physical block")->required();
    Registry::SetRunner(sub, [&g] {
        OlderDrive d("older pba-erase", t.drive, OlderDrive::Use::Change);
        if (!d.Opened()) return d.ExitStatus();
        if (const uint32_t s = TN_ERASE_PBA(d.Handle(), t.block); s != TN_OK) {
            return ReportFailure("older pba-erase", s);
        }
        PrintDone(g, "erased", {{"block", t.block}});
        return 0;
    });
}

Registrar reg{[](CLI::App& app, Globals& g) {
    for (CLI::App* older : OlderCommands(app)) {
        AddRead(older, g);
        AddWrite(older, g);
        AddLba2Pba(older, g);
        AddPbaRead(older, g);
        AddPbaWrite(older, g);
        AddPbaErase(older, g);
    }
}};

}  // namespace
}  // namespace trennic::cli
