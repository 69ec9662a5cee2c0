// Host folders: making hosts and drives (built in a temporary folder beside
// the target and renamed into place, so that a refusal leaves nothing
// behind), describing them and exporting LUN images.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/posix_io.h"
#include "sim/drive_state.h"
#include "sim/firmware.h"
#include "sim/internal.h"

namespace trennic::sim {
namespace {

// The path is followed through links, so a link to a folder counts as a folder. A missing path or
// a failed stat gives false.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Follows links like IsDirectory. ListDrives may therefore list a drive whose description is a
// link, and LoadDriveSpec refuses it afterwards.
bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives bare names, not paths, sorted because readdir promises no order; the drive listing and the
// letter search both rely on that order. A folder that cannot be opened gives an empty list, the
// same as an empty one.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Children go first, since rmdir takes only an empty folder. lstat looks at a link itself, so a
// link is unlinked and its target is never entered. A missing path is no error, which lets callers
// clear a temporary name before using it. Failed removals are not reported.
void RemoveTree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        for (const auto& name : Entries(path)) RemoveTree(path + "/" + name);
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// The name stays in the target's parent so that the final rename does not cross file systems. With
// process id 42, "/srv/a" gives "/srv/.a.tmp-42" and "a" gives "./.a.tmp-42". The target must have
// lost its trailing slashes first, or the base name would be empty.
std::string TempNameBeside(const std::string& target) {
    const auto slash = target.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return (parent.empty() ? std::string("/") : parent) + "/." + base + ".tmp-" +
           std::to_string(::getpid());
}

// "a//" becomes "a", while "/" stays as it is because the last character is never removed. An
// empty path stays empty and is left to CheckNewHostDir to refuse.
std::string StripSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Reads errno, so it has to be called straight after the failed call, before a close, unlink or
// RemoveTree can change it.
SimError Errno(const std::string& path, const std::string& what) {
    return SimError{path, "", what + ": " + std::strerror(errno)};
}

// Makes the drive's folder at `dir` and its factory state.
std::optional<SimError> BuildDrive(const std::string& dir, const DriveSpec& drive) {
    // An existing folder is an error here too, so callers clear a leftover one beforehand. After
    // any later error the half-built folder stays, and the caller removes it.
    if (::mkdir(dir.c_str(), 0755) != 0) return Errno(dir, "cannot make the folder");
    auto state = FileDriveState::OpenAt(dir, &drive);
    if (!state) return state.error;
    FillRecoveryFactoryState(**state.value);
    FillDeviceFactoryState(**state.value);
    FillOlderFactoryState(**state.value);
    FillKeyFactoryState(**state.value);
    // Comes after the four fills so that the registers and sectors they set are in place when the
    // state is stored.
    auto saved = (*state.value)->Save();
    if (!saved) return saved.error;
    return std::nullopt;
}

// The host's folder must exist already. A new host's clock starts at 0, written as decimal text
// that DescribeHost parses back.
std::optional<SimError> WriteHostFiles(const std::string& dir, const HostSpec& host) {
    if (auto error =
            WriteFileAtomically(dir + "/" + kHostFile, HostSpecToJson(host).dump(2) + "\n")) {
        return error;
    }
    if (auto error = WriteFileAtomically(dir + "/" + kClockFile, "0\n")) return error;
    if (::mkdir((dir + "/locks").c_str(), 0755) != 0 && errno != EEXIST) {
        return Errno(dir + "/locks", "cannot make the folder");
    }
    return std::nullopt;
}

// Moves a finished temporary host folder to its place.
std::optional<SimError> PlaceHost(const std::string& temp, const std::string& target) {
    if (IsDirectory(target)) ::rmdir(target.c_str());  // only an empty one goes
    if (platform::RenameReplacing(temp, target) != 0) {
        // The error is built before RemoveTree runs, because the removal's own system calls would
        // overwrite errno.
        auto error = Errno(target, "cannot put the host in place");
        RemoveTree(temp);
        return error;
    }
    return std::nullopt;
}

// A missing path and an empty folder both pass. Hidden entries count as content, so a folder
// holding just a dot file is refused.
std::optional<SimError> CheckNewHostDir(const std::string& target) {
    if (target.empty()) return SimError{"", "", "no host folder given"};
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return SimError{target, "", "exists and is not a folder"};
        if (!Entries(target).empty()) return SimError{target, "", "exists and is not empty"};
    }
    return std::nullopt;
}

// realpath allocates the result when given a null buffer, so it is copied and freed here. It
// resolves existing paths only; RefuseInsideHost uses the empty answer to tell a new file from an
// existing one.
std::optional<std::string> RealPathOf(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string out = real;
    std::free(real);
    return out;
}

// An export must not overwrite the drive it copies or any of the host's
// state: refused onto an existing file of the host or a new one inside a
// drive's folder. A new file beside the drives touches nothing of theirs.
std::optional<SimError> RefuseInsideHost(const std::string& hostDir, const std::string& file) {
    const auto host = RealPathOf(hostDir);
    if (!host) return SimError{hostDir, "", "cannot resolve the folder"};
    // The added slash keeps "/srv/h2/x" from counting as inside "/srv/h". It also means that the
    // host folder itself is not inside, which the callers below treat separately.
    const auto inside = [&](const std::string& path) { return path.rfind(*host + "/", 0) == 0; };
    const SimError refused{file, "", "is inside the virtual host's folder " + hostDir};
    if (const auto target = RealPathOf(file)) {
        if (*target == *host || inside(*target)) return refused;
        return std::nullopt;
    }
    // A new file has no real path yet, so its folder is judged instead: "x.img" gives ".",
    // "/x.img" gives "/" and "/a/x.img" gives "/a".
    const auto slash = file.find_last_of('/');
    const std::string parent =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    const auto folder = RealPathOf(parent);
    // A folder equal to the host's own passes, which is what permits a new file beside the drives.
    if (folder && inside(*folder)) return refused;
    return std::nullopt;  // a missing folder: the open reports it
}

// T appears only in the return type, so it cannot be deduced and each caller has to name it.
template <typename T>
SimResult<T> Fail(const SimError& error) {
    SimResult<T> r;
    r.error = error;
    return r;
}

SimResult<Done> Ok() {
    SimResult<Done> r;
    r.value = Done{};
    return r;
}

}  // namespace

// For files the user names, such as a host description: links are followed. Files that belong to a
// host go through ReadHostFile instead.
std::optional<std::string> ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::string> ReadHostFile(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link. O_NONBLOCK keeps it
    // from waiting for a writer if the path is a named pipe, which the type check then refuses.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Checked on the open descriptor, so the file that was checked is the file that gets read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char chunk[65536];
    for (;;) {
        // A short read is normal and the loop goes on; only 0 means the end of the file. An
        // interrupted read is tried again, and any other error discards what was read so far.
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Looks at the last part of the path only, so folders along the way need calls of their own. A
// missing path passes; the later open reports it.
std::optional<SimError> RefuseLink(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return SimError{path, "", "is a symbolic link; a virtual host keeps to its own folder"};
    }
    return std::nullopt;
}

// Cutting to 0 first drops the old data; growing the file again leaves one hole that reads as
// zeros. Setting the new size directly would keep the old bytes. The file must exist, as it is not
// created here.
bool ClearImageFile(const std::string& path, uint64_t bytes) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool ok = ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    ::close(fd);
    return ok;
}

// The content goes to a temporary file in the same folder, and the rename then swaps it in, so a
// reader finds either the old content or the new, not a partial one. Errors name the final path,
// since the temporary name would mean nothing to the user.
std::optional<SimError> WriteFileAtomically(const std::string& path, const std::string& content) {
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return Errno(path, "cannot write");
    size_t done = 0;
    while (done < content.size()) {
        // A write may take less than it was given: if 6 of 10 bytes go out, the next turn starts
        // at byte 6 with 4 left.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto error = Errno(path, "cannot write");
            ::close(fd);
            ::unlink(temp.c_str());
            return error;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (platform::RenameReplacing(temp, path) != 0) {
        auto error = Errno(path, "cannot write");
        ::unlink(temp.c_str());
        return error;
    }
    return std::nullopt;
}

SimResult<HostSpec> LoadHostSpec(const std::string& hostDir) {
    const std::string path = hostDir + "/" + kHostFile;
    // ReadHostFile would refuse a link as well, but only as "cannot read"; this check gives the
    // real reason.
    if (auto link = RefuseLink(path)) return Fail<HostSpec>(*link);
    auto text = ReadHostFile(path);
    if (!text) return Fail<HostSpec>(SimError{path, "", "cannot read (no virtual host here)"});
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
    // tests.
    const auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) return Fail<HostSpec>(SimError{path, "", "not valid JSON"});
    return ParseHostSpec(j, path);
}

std::vector<std::string> ListDrives(const std::string& hostDir) {
    std::vector<std::string> drives;
    for (const auto& name : Entries(hostDir)) {
        // The dot test hides the temporary folders of AddDrive, which may already hold a
        // description while the drive is still being built.
        if (name[0] != '.' && IsFile(hostDir + "/" + name + "/" + kDriveFile)) {
            drives.push_back(name);
        }
    }
    return drives;
}

SimResult<DriveSpec> LoadDriveSpec(const std::string& hostDir, const std::string& driveName) {
    const std::string driveDir = hostDir + "/" + driveName;
    // O_NOFOLLOW guards only the last part of a path, so the drive's folder and its state folder
    // are checked one by one.
    for (const auto& inside : {driveDir, driveDir + "/state", driveDir + "/" + kDriveFile}) {
        if (auto link = RefuseLink(inside)) return Fail<DriveSpec>(*link);
    }
    const std::string path = driveDir + "/" + kDriveFile;
    auto text = ReadHostFile(path);
    if (!text) return Fail<DriveSpec>(SimError{path, "", "cannot read"});
    const auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) return Fail<DriveSpec>(SimError{path, "", "not valid JSON"});
    auto desc = ParseDriveSpec(j, path);
    if (desc) {
        // Works on the parsed description itself, so what it completes is part of the returned
        // value.
        if (auto error = CompleteDriveSpec(*desc.value, path)) return Fail<DriveSpec>(*error);
    }
    return desc;
}

SimResult<Done> CreateHost(const std::string& hostDirIn, const HostSpec& host) {
    const std::string hostDir = StripSlashes(hostDirIn);
    if (auto error = CheckNewHostDir(hostDir)) return Fail<Done>(*error);
    // The drive list is empty because a new host has none yet, leaving just the host's own letters
    // to check.
    if (auto error = CheckLetters(host, {}, hostDir + "/" + kHostFile)) return Fail<Done>(*error);
    const std::string temp = TempNameBeside(hostDir);
    // An earlier process with the same id may have left this name behind, and mkdir would fail on
    // it.
    RemoveTree(temp);
    if (::mkdir(temp.c_str(), 0755) != 0) {
        return Fail<Done>(Errno(hostDir, "cannot make the folder"));
    }
    if (auto error = WriteHostFiles(temp, host)) {
        RemoveTree(temp);
        return Fail<Done>(*error);
    }
    // PlaceHost removes the temporary folder itself when it fails, so no cleanup is needed here.
    if (auto error = PlaceHost(temp, hostDir)) return Fail<Done>(*error);
    return Ok();
}

SimResult<Done> CreateHostFromFile(const std::string& hostDir, const std::string& file) {
    auto text = ReadTextFile(file);
    if (!text) return Fail<Done>(SimError{file, "", "cannot read"});
    auto description = ParseHostDescription(*text, file);
    if (!description) return Fail<Done>(*description.error);
    return CreateHostFromDescription(hostDir, *description.value);
}

SimResult<Done> CreateHostFromDescription(const std::string& hostDirIn,
                                          const HostDescription& description) {
    const std::string hostDir = StripSlashes(hostDirIn);
    if (auto error = CheckNewHostDir(hostDir)) return Fail<Done>(*error);
    const std::string temp = TempNameBeside(hostDir);
    RemoveTree(temp);
    if (::mkdir(temp.c_str(), 0755) != 0) {
        return Fail<Done>(Errno(hostDir, "cannot make the folder"));
    }
    std::optional<SimError> error = WriteHostFiles(temp, description.host);
    for (const auto& drive : description.drives) {
        // The first error, from the host files or from a drive, stops the building, and the one
        // cleanup below serves both cases.
        if (error) break;
        error = BuildDrive(temp + "/" + drive.name, drive);
    }
    if (error) {
        RemoveTree(temp);
        return Fail<Done>(*error);
    }
    if (auto placed = PlaceHost(temp, hostDir)) return Fail<Done>(*placed);
    return Ok();
}

SimResult<Done> AddDrive(const std::string& hostDirIn, const DriveSpec& driveIn) {
    const std::string hostDir = StripSlashes(hostDirIn);
    auto host = LoadHostSpec(hostDir);
    if (!host) return Fail<Done>(*host.error);
    // Used only to label errors, and made before the name has been checked, hence the placeholder
    // for an empty one.
    const std::string file =
        hostDir + "/" + (driveIn.name.empty() ? "(new drive)" : driveIn.name) + "/" + kDriveFile;
    // The same checks a drive.json gets when it is read back.
    DriveSpec drive = driveIn;
    if (auto error = CompleteDriveSpec(drive, file)) return Fail<Done>(*error);
    // The reparsed value serves only to find a refusal; the drive that gets built is the completed
    // copy above.
    auto reparsed = ParseDriveSpec(DriveSpecToJson(drive), file);
    if (!reparsed) return Fail<Done>(*reparsed.error);
    // Letters have to be checked across the whole host, so every existing drive is loaded. One
    // that cannot be loaded makes the addition fail.
    std::vector<DriveSpec> drives;
    for (const auto& name : ListDrives(hostDir)) {
        if (name == drive.name) {
            return Fail<Done>(SimError{file, "name", "a drive \"" + name + "\" exists already"});
        }
        auto other = LoadDriveSpec(hostDir, name);
        if (!other) return Fail<Done>(*other.error);
        drives.push_back(*other.value);
    }
    drives.push_back(drive);
    if (auto error = CheckLetters(*host.value, drives, file)) return Fail<Done>(*error);
    const std::string target = hostDir + "/" + drive.name;
    struct stat st {};
    // Catches what ListDrives does not show: a plain file, a folder without a description or a
    // dangling link of that name.
    if (::lstat(target.c_str(), &st) == 0) {
        return Fail<Done>(SimError{target, "name", "exists already"});
    }
    const std::string temp = hostDir + "/." + drive.name + ".tmp-" + std::to_string(::getpid());
    RemoveTree(temp);
    if (auto error = BuildDrive(temp, drive)) {
        RemoveTree(temp);
        return Fail<Done>(*error);
    }
    if (platform::RenameReplacing(temp, target) != 0) {
        auto error = Errno(target, "cannot put the drive in place");
        RemoveTree(temp);
        return Fail<Done>(error);
    }
    return Ok();
}

SimResult<nlohmann::json> DescribeHost(const std::string& hostDirIn) {
    const std::string hostDir = StripSlashes(hostDirIn);
    auto host = LoadHostSpec(hostDir);
    if (!host) return Fail<nlohmann::json>(*host.error);
    nlohmann::json j;
    j["host"] = HostSpecToJson(*host.value);
    j["drives"] = nlohmann::json::array();
    // One drive that fails to load fails the whole description; no partial list is returned.
    for (const auto& name : ListDrives(hostDir)) {
        auto drive = LoadDriveSpec(hostDir, name);
        if (!drive) return Fail<nlohmann::json>(*drive.error);
        nlohmann::json d = DriveSpecToJson(*drive.value);
        nlohmann::json images = nlohmann::json::array();
        for (uint32_t lun = 0; lun < drive.value->luns.size(); ++lun) {
            // The path is put together from the names alone; nothing here checks that the image
            // exists.
            images.push_back(hostDir + "/" + name + "/state/lun" + std::to_string(lun) + ".img");
        }
        d["images"] = images;
        j["drives"].push_back(d);
    }
    // Without a readable clock file the field is left out. The parse stops at the newline, so
    // "0\n" gives 0.
    if (auto clock = ReadHostFile(hostDir + "/" + kClockFile)) {
        j["clockMs"] = std::strtoull(clock->c_str(), nullptr, 10);
    }
    SimResult<nlohmann::json> r;
    r.value = std::move(j);
    return r;
}

// The letter picks the drive and the number picks the LUN within it, so the two need not belong
// together: if LUN 0 shows as E and LUN 1 as F, letter E with number 1 exports LUN 1.
SimResult<Done> ExportLun(const std::string& hostDirIn, char letter, uint32_t lun,
                          const std::string& outFile) {
    const std::string hostDir = StripSlashes(hostDirIn);
    auto host = LoadHostSpec(hostDir);
    if (!host) return Fail<Done>(*host.error);
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // hold.
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const auto& name : ListDrives(hostDir)) {
        auto drive = LoadDriveSpec(hostDir, name);
        if (!drive) return Fail<Done>(*drive.error);
        const auto& luns = drive.value->luns;
        if (std::none_of(luns.begin(), luns.end(),
                         [&](const LunSpec& l) { return l.letter == letter; })) {
            continue;
        }
        if (lun >= luns.size()) {
            return Fail<Done>(SimError{hostDir + "/" + name + "/" + kDriveFile, "luns",
                                       "no LUN " + std::to_string(lun)});
        }
        const std::string image =
            hostDir + "/" + name + "/state/lun" + std::to_string(lun) + ".img";
        if (auto link = RefuseLink(image)) return Fail<Done>(*link);
        // Has to come before the output is opened, since that open creates a missing file.
        if (auto inside = RefuseInsideHost(hostDir, outFile)) return Fail<Done>(*inside);
        const int in = ::open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0) return Fail<Done>(Errno(image, "cannot read"));
        // Opened without truncating: the image itself (under another name,
        // a hard link) is refused before anything is lost.
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (out < 0) {
            ::close(in);
            return Fail<Done>(Errno(outFile, "cannot write"));
        }
        // The same file under another name (a link, a second name): one key.
        const auto inKey = platform::KeyOfFile(in);
        const auto outKey = platform::KeyOfFile(out);
        // The order of the branches matters: the output is emptied only in the last one, once both
        // keys are known and differ.
        std::optional<SimError> refused;
        if (!inKey || !outKey) {
            refused = Errno(outFile, "cannot write");
        } else if (*inKey == *outKey) {
            refused = SimError{outFile, "", "is the LUN's own image"};
        } else if (::ftruncate(out, 0) != 0) {
            refused = Errno(outFile, "cannot write");
        }
        if (refused) {
            ::close(in);
            ::close(out);
            return Fail<Done>(*refused);
        }
        // Only the image's data extents are copied: holes stay holes.
        const uint64_t capacity = luns[lun].capacitySectors;
        // The size comes from the drive's description, not from the image file's length.
        const off_t size = static_cast<off_t>(capacity * kSector);
        std::vector<uint8_t> chunk(1 << 20);
        std::optional<SimError> error;
        off_t offset = 0;
        while (!error && offset < size) {
#ifdef SEEK_DATA
            const off_t data = ::lseek(in, offset, SEEK_DATA);
            // No data at or past this offset means that the rest is a hole, so the loop ends
            // without an error.
            if (data < 0 || data >= size) break;
            off_t hole = ::lseek(in, data, SEEK_HOLE);
            // The end of the file counts as a hole. The limit keeps an image longer than the LUN
            // from being copied past its capacity.
            if (hole < 0 || hole > size) hole = size;
#else
            // No extent query: the image is one extent (copied whole).
            const off_t data = offset;
            off_t hole = size;
#endif
            for (off_t at = data; at < hole && !error;) {
                // The buffer holds 1 MiB, so an extent of 2.5 MiB takes at least three turns, the
                // last with 0.5 MiB.
                const size_t n = static_cast<size_t>(
                    std::min<off_t>(hole - at, static_cast<off_t>(chunk.size())));
                const ssize_t got = ::pread(in, chunk.data(), n, at);
                // Reading and writing at the same explicit offset puts the data where it was and
                // leaves skipped ranges unwritten. A short read just advances by what came; a read
                // of 0 inside an extent or a short write ends the copy.
                if (got <= 0 || ::pwrite(out, chunk.data(), static_cast<size_t>(got), at) != got) {
                    error = Errno(outFile, "cannot copy");
                } else {
                    at += got;
                }
            }
            offset = hole;
        }
        ::close(in);
        // Skipped holes at the end write nothing, so the length is set here: with data up to 1 MiB
        // of a 4 MiB LUN, the file would otherwise stop at 1 MiB.
        if (!error && ::ftruncate(out, size) != 0) error = Errno(outFile, "cannot write");
        ::close(out);
        if (error) return Fail<Done>(*error);
        return Ok();
    }
    // Reached only when no drive has a LUN with this letter; the message shows it in upper case.
    return Fail<Done>(SimError{hostDir, std::string("letter ") + letter, "no LUN shows there"});
}

}  // namespace trennic::sim
