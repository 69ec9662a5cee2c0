#include "cli/check_common.h"

#include <cstdio>

#include "cli/command.h"
#include "frontend/check_text.h"

namespace trennic::cli {

std::unique_ptr<mendal::CheckDrive> HoldDriveForCheck(const std::string& command,
                                                      const std::string& text, std::string& path,
                                                      int& exitStatus) {
    exitStatus = 0;
    if (text.empty()) {
        _SDeviceInfo_4RecoveryAndUdate info{};
        info.hDevice = TN_INVALID_HANDLE_VALUE;
        if (const uint32_t s = Trennic_GetDrvName(&info); s != TN_OK) {
            exitStatus = ReportFailure(command, s);
            return nullptr;
        }
        path.assign(info.szDrvName, strnlen(info.szDrvName, sizeof info.szDrvName));
    } else {
        const char letter = NamedDriveLetter(command, text);
        if (letter == 0) {
            exitStatus = 2;
            return nullptr;
        }
        path = DevicePath(letter);
    }
    auto drive = std::make_unique<mendal::CheckDrive>(path);
    const uint32_t status = drive->Status();
    if (status == TN_OK) {
        int readOnly = 0;
        if (Trennic_GetReadOnly(drive->Handle(), &readOnly) == TN_OK && readOnly != 0) {
            std::fprintf(stderr, "trennic: %s: %s is write-protected\n", command.c_str(),
                         path.c_str());
            exitStatus = 1;
            return nullptr;
        }
        return drive;
    }
    if (status == TN_ERR_DRIVE_BUSY) {
        std::fprintf(stderr, "trennic: %s: another run holds %s\n", command.c_str(), path.c_str());
        exitStatus = kExitCheckDriveBusy;
    } else if (status == TN_ERR_LOCK_VOLUME) {
        std::fprintf(stderr,
                     "trennic: %s: %s is in use (a mounted file system or another program "
                     "holds it); unmount it first\n",
                     command.c_str(), path.c_str());
        exitStatus = 1;
    } else if (drive->NoDrive()) {
        std::fprintf(stderr, "trennic: %s: no supported drive at %s\n", command.c_str(),
                     path.c_str());
        exitStatus = 1;
    } else {
        exitStatus = ReportFailure(command + ": " + drive->Failure(), status);
    }
    return nullptr;
}

nlohmann::json ProbeJson(const mendal::ProbeResult& r) {
    nlohmann::json j = {{"status", r.status},
                        {"claimedSectors", r.claimedSectors},
                        {"realSectors", r.realSectors},
                        {"granuleSectors", r.granuleSectors},
                        {"exact", r.exact},
                        {"counterfeit", r.counterfeit},
                        {"wrapSectors", r.wrapSectors},
                        {"badPlaces", r.badPlaces},
                        {"notRestored", r.notRestored},
                        {"sectorsWritten", r.sectorsWritten},
                        {"seconds", r.seconds}};
    // The key is present only when the run was interrupted, so a reader must test for it and not
    // expect false.
    if (r.interrupted) j["interrupted"] = true;
    return j;
}

nlohmann::json BadRangeJson(const mendal::BadRange& b) {
    return {{"first", b.first}, {"count", b.count}, {"kind", mendal::BadKindName(b.kind)}};
}

nlohmann::json VerifyJson(const mendal::VerifyResult& r, int pattern) {
    nlohmann::json ranges = nlohmann::json::array();
    for (const auto& b : r.bad) ranges.push_back(BadRangeJson(b));
    nlohmann::json j = {{"status", r.status},
                        {"mode", r.plan.sampleStep != 0 ? "quick" : "full"},
                        {"pattern", mendal::PatternName(pattern)},
                        {"claimedSectors", r.claimedSectors},
                        {"testedSectors", r.plan.sectors},
                        {"badSectors", r.badSectors},
                        {"misplacedSectors", r.misplacedSectors},
                        {"badRanges", ranges},
                        {"truncated", r.truncated},
                        {"writeBytesPerSecond", r.WriteBytesPerSecond()},
                        {"readBytesPerSecond", r.ReadBytesPerSecond()},
                        {"seconds", r.writeSeconds + r.readSeconds}};
    // A sampleStep of zero means each planned sector was tested: mode is then "full" and the two
    // sampling keys are left out.
    if (r.plan.sampleStep != 0) {
        j["sampleStep"] = r.plan.sampleStep;
        j["sampleSectors"] = r.plan.sampleSectors;
    }
    if (r.interrupted) j["interrupted"] = true;
    return j;
}

// The order of the tests ranks the outcomes. Sectors left changed come first, so a probe that was
// stopped and also failed to restore one sector returns 1, not 4.
int ProbeExitStatus(const std::string& command, const mendal::ProbeResult& r) {
    if (!r.notRestored.empty()) {
        std::string list;
        // At most 20 sector numbers are listed: with 23 entries the text holds the first 20 and
        // then ", ...", while the message still gives the full count of 23.
        for (size_t i = 0; i < r.notRestored.size() && i < 20; ++i) {
            list += (i ? ", " : "") + std::to_string(r.notRestored[i]);
        }
        if (r.notRestored.size() > 20) list += ", ...";
        std::fprintf(stderr,
                     "trennic: %s: %zu sectors could not be given back what they held "
                     "before the probe: %s\n",
                     command.c_str(), r.notRestored.size(), list.c_str());
        return 1;
    }
    if (r.interrupted) return kExitCheckStopped;
    // The counterfeit verdict is used only once the status is TN_OK; a failed probe reports its
    // failure instead.
    if (r.status != TN_OK) return ReportFailure(command, r.status);
    return r.counterfeit ? kExitCheckFoundFaults : 0;
}

int VerifyExitStatus(const std::string& command, const mendal::VerifyResult& r) {
    // Tested before the bad-sector count, so a stopped run that had already found bad sectors
    // returns 4, not 3.
    if (r.interrupted) return kExitCheckStopped;
    if (r.status != TN_OK) {
        std::fprintf(stderr, "trennic: %s: the drive stopped answering\n", command.c_str());
        return ReportFailure(command, r.status);
    }
    return r.badSectors != 0 ? kExitCheckFoundFaults : 0;
}

}  // namespace trennic::cli
