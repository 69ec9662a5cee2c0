// The probe's undo file: what it is about to overwrite, kept on disk for
// good before each write and removed once everything is given back. A probe
// cut short leaves it behind, and the data goes back from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frontend/probe.h"

namespace mendal {

// What an undo file is for: the drive's device path and claimed size.
struct UndoHeader {
    std::string devicePath;  // "\\.\E:"
    uint64_t claimedSectors = 0;
};

// "probe-E.undo" in the kit's journal folder for "\\.\E:".
std::string UndoFileFor(const std::string& folder, const std::string& devicePath);

class ProbeUndoFile final : public ProbeUndo {
  public:
    // Made new (an existing file is refused); null with `why` set.
    static std::unique_ptr<ProbeUndoFile> Create(const std::string& path, const UndoHeader& header,
                                                 std::string& why);
    ~ProbeUndoFile() override;
    ProbeUndoFile(const ProbeUndoFile&) = delete;
    ProbeUndoFile& operator=(const ProbeUndoFile&) = delete;

    bool Keep(const std::vector<SavedSector>& sectors) override;
    void Finished() override;
    const std::string& Path() const { return path_; }

  private:
    ProbeUndoFile(std::string path, std::FILE* file) : path_(std::move(path)), file_(file) {}
    std::string path_;
    std::FILE* file_;
    uint32_t crc_ = 0;      // of the file so far
    uint64_t entries_ = 0;  // kept so far
};

struct UndoContents {
    UndoHeader header;
    std::vector<SavedSector> sectors;  // in the order they were kept
    // False for a file of the first format, which has no checksums: nothing
    // in it could be checked.
    bool checksums = true;
    // Entries after the last seal: the probe stopped before it wrote over
    // them, or the file was cut there. They are left out.
    uint64_t unsealedEntries = 0;
    uint64_t leftOutBytes = 0;  // at the end, not taken (unsealed or cut records)
};
// Reads an undo file: every entry and every seal must match its checksum.
// What follows the last seal (a batch whose writes never happened, or a
// record cut short) is left out and counted. False with `why` set (naming
// the file) when it is no undo file, is damaged or is far too large.
bool ReadUndoFile(const std::string& path, UndoContents& contents, std::string& why);

// Gives the sectors back, newest first; the sectors that could not be
// written are returned (empty: all of them went back).
std::vector<uint64_t> GiveBack(const UndoContents& contents, SectorDevice& device);

}  // namespace mendal
