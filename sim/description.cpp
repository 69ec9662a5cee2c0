// Host and drive descriptions: strict JSON reading (unknown keys and wrong
// types are refused, naming the file and the field) and writing.
#include <cctype>
#include <cstdio>
#include <limits>
#include <set>

#include "sim/firmware.h"
#include "sim/internal.h"
#include "sim/usb_tree.h"

namespace trennic::sim {

using nlohmann::json;

// Turns JSON into host and drive specs and back into JSON. The readers walk the tree with
// ObjectReader, which notes the keys asked for and refuses leftovers in Finish; a problem is
// thrown as a Refusal, and Guard turns it into the SimError of the result. ParseHostDescription
// reads the whole tree first, then lets CompleteDriveSpec fill in names and serials, and then
// checks duplicate names, letters and adapter references, since the name checks need the filled-in
// names. The two ToJson functions write the key names that the readers look for.
std::string SimError::Describe() const {
    std::string text = file;
    // Empty parts drop out together with their separator: file "a.json", no field and message
    // "missing" give "a.json: missing".
    if (!field.empty()) text += (text.empty() ? "" : ": ") + field;
    if (!message.empty()) text += (text.empty() ? "" : ": ") + message;
    return text;
}

namespace {

// Thrown inside the parser only; turned into a SimError at its edge.
struct Refusal {
    // Path from the top of the parsed value, for example drives[0].luns[1].capacity, built up by
    // Join and Index as the readers go deeper.
    std::string field;
    std::string message;
};

std::string Join(const std::string& base, const std::string& key) {
    // At the top level the base is empty, and the key then stands alone without a leading dot.
    return base.empty() ? key : base + "." + key;
}
std::string Index(const std::string& base, size_t i) {
    return base + "[" + std::to_string(i) + "]";
}

const char* TypeName(const json& j) {
    return j.type_name();
}

// An object whose keys are checked against the ones the reader asked for.
class ObjectReader {
  public:
    // The JSON value is held by reference, so it must outlive the reader. Refusing a non-object
    // here lets Get and Finish look up and walk keys without checking the type again.
    ObjectReader(const json& j, std::string field) : j_(j), field_(std::move(field)) {
        if (!j_.is_object()) {
            throw Refusal{field_.empty() ? "(top)" : field_,
                          std::string("must be an object, not ") + TypeName(j_)};
        }
    }
    // Call after every key was read: anything left over is unknown.
    void Finish() const {
        // A key counts as known once Get was called for it, so a Get placed after Finish comes too
        // late and its key is refused as unknown.
        for (auto it = j_.begin(); it != j_.end(); ++it) {
            if (!seen_.count(it.key())) throw Refusal{Join(field_, it.key()), "unknown key"};
        }
    }
    const json* Get(const std::string& key) {
        // The key is noted even when it is absent, which does no harm. A null pointer means
        // absent; a key with the JSON value null still gives a pointer, so readers that accept
        // null test for it themselves.
        seen_.insert(key);
        auto it = j_.find(key);
        return it == j_.end() ? nullptr : &*it;
    }
    std::string Field(const std::string& key) const { return Join(field_, key); }

  private:
    const json& j_;
    std::string field_;
    std::set<std::string> seen_;
};

// Integers: a JSON number or a text "0x1A2B" / "123".
uint64_t ToNumber(const json& j, const std::string& field, uint64_t max) {
    uint64_t value = 0;
    // The JSON parser stores non-negative integers as unsigned, so parsed text reaches the signed
    // branch with negative numbers; signed values built in code can be positive there.
    if (j.is_number_unsigned()) {
        value = j.get<uint64_t>();
    } else if (j.is_number_integer()) {
        if (j.get<int64_t>() < 0) throw Refusal{field, "must not be negative"};
        value = static_cast<uint64_t>(j.get<int64_t>());
    } else if (j.is_string()) {
        const std::string text = j.get<std::string>();
        size_t pos = 0;
        int base = 10;
        // The length test needs at least one digit after the prefix. A bare "0x" stays in base 10
        // and is refused at the x.
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            pos = 2;
        }
        // Catches the empty text, which would otherwise skip the loop and count as 0.
        if (pos >= text.size()) throw Refusal{field, "\"" + text + "\" is not a number"};
        for (; pos < text.size(); ++pos) {
            const unsigned char c = static_cast<unsigned char>(text[pos]);
            int digit = -1;
            if (std::isdigit(c)) {
                digit = c - '0';
            } else if (base == 16 && std::isxdigit(c)) {
                // For hex letters, 'b' gives 1 + 10 = 11. A letter in base 10 leaves digit at -1
                // and is refused below.
                digit = std::tolower(c) - 'a' + 10;
            }
            if (digit < 0) throw Refusal{field, "\"" + text + "\" is not a number"};
            // Tests before multiplying, because the product itself could wrap. With
            // 1844674407370955161 read so far in base 10, a next digit 5 still fits (the limit is
            // exactly that value), while a 6 lowers the limit to 1844674407370955160 and is
            // refused.
            if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) /
                            static_cast<uint64_t>(base)) {
                throw Refusal{field, "\"" + text + "\" is too large"};
            }
            value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        }
    } else {
        throw Refusal{field, std::string("must be a number, not ") + TypeName(j)};
    }
    // The field's own limit, applied to numbers and texts alike: with max 255, both 256 and
    // "0x100" are refused.
    if (value > max) {
        throw Refusal{field, std::to_string(value) + " is out of range (at most " +
                                 std::to_string(max) + ")"};
    }
    return value;
}

// An absent key leaves out as it was, so the spec's default stands. The default max is the largest
// value of T, which keeps the cast from cutting bits; a caller passing its own max must keep it
// within T.
template <typename T>
void ReadNumber(ObjectReader& r, const std::string& key, T& out,
                uint64_t max = std::numeric_limits<T>::max()) {
    if (const json* j = r.Get(key)) out = static_cast<T>(ToNumber(*j, r.Field(key), max));
}

void ReadBool(ObjectReader& r, const std::string& key, bool& out) {
    if (const json* j = r.Get(key)) {
        // There is no conversion from 0, 1 or "true"; an absent key leaves out unchanged.
        if (!j->is_boolean()) {
            throw Refusal{r.Field(key), std::string("must be true or false, not ") + TypeName(*j)};
        }
        out = j->get<bool>();
    }
}

// Returns nullopt for an absent key, so callers can tell it from a text that is present but empty.
std::optional<std::string> ReadString(ObjectReader& r, const std::string& key) {
    const json* j = r.Get(key);
    if (j == nullptr) return std::nullopt;
    if (!j->is_string()) {
        throw Refusal{r.Field(key), std::string("must be a text, not ") + TypeName(*j)};
    }
    return j->get<std::string>();
}

char ToLetter(const json& j, const std::string& field) {
    if (!j.is_string()) throw Refusal{field, std::string("must be a text, not ") + TypeName(j)};
    std::string t = j.get<std::string>();
    // Accepts "e:" as well as "e"; both become 'E'. The upper case matters because CheckLetters
    // compares letters as plain characters.
    if (t.size() == 2 && t[1] == ':') t.resize(1);
    // The cast to unsigned char is needed because isalpha is undefined for negative char values,
    // which non-ASCII bytes can be.
    if (t.size() != 1 || !std::isalpha(static_cast<unsigned char>(t[0]))) {
        throw Refusal{field, "\"" + j.get<std::string>() + "\" is not a drive letter"};
    }
    return static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
}

// Names must match exactly, in lower case. LetterTypeName gives the same spellings for writing.
LetterType ToLetterType(const json& j, const std::string& field) {
    if (!j.is_string()) throw Refusal{field, std::string("must be a text, not ") + TypeName(j)};
    const std::string t = j.get<std::string>();
    if (t == "removable") return LetterType::Removable;
    if (t == "fixed") return LetterType::Fixed;
    if (t == "cdrom") return LetterType::CdRom;
    if (t == "absent") return LetterType::Absent;
    throw Refusal{field, "\"" + t + "\" is not one of removable, fixed, cdrom, absent"};
}

// The pointer must not be null, so callers test Get's result first. The returned reference points
// into the same JSON value.
const json& RequireArray(const json* j, const std::string& field) {
    if (!j->is_array()) throw Refusal{field, std::string("must be a list, not ") + TypeName(*j)};
    return *j;
}

bool SafeName(const std::string& name) {
    // Refusing a leading dot rules out "." and "..", and the character check below rules out path
    // separators, so the name stays a single folder name.
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
    }
    // These two names are reserved and cannot be used for a drive.
    return name != "state" && name != "locks";
}

// Starts from a default HostSpec and overwrites what the JSON gives, so an empty object is a valid
// host. The base is empty for a host parsed alone and "host" inside a full description.
HostSpec ReadHost(const json& j, const std::string& base) {
    HostSpec host;
    ObjectReader r(j, base);
    if (const json* v = r.Get("version")) {
        ObjectReader vr(*v, r.Field("version"));
        ReadNumber(vr, "platformId", host.version.platformId);
        ReadNumber(vr, "major", host.version.major);
        ReadNumber(vr, "minor", host.version.minor);
        ReadNumber(vr, "build", host.version.build);
        ReadBool(vr, "extendedFails", host.version.extendedFails);
        ReadBool(vr, "plainFails", host.version.plainFails);
        vr.Finish();
    }
    if (const json* a = r.Get("aspi")) {
        ObjectReader ar(*a, r.Field("aspi"));
        ReadBool(ar, "present", host.aspi.present);
        ReadBool(ar, "supportInfoExport", host.aspi.supportInfoExport);
        ReadBool(ar, "sendCommandExport", host.aspi.sendCommandExport);
        if (const json* list = ar.Get("adapters")) {
            const json& arr = RequireArray(list, ar.Field("adapters"));
            // Checked before the loop, so an oversized list is refused as a whole and not at its
            // 256th entry.
            if (arr.size() > 255) throw Refusal{ar.Field("adapters"), "more than 255 adapters"};
            for (size_t i = 0; i < arr.size(); ++i) {
                ObjectReader x(arr[i], Index(ar.Field("adapters"), i));
                AspiAdapterSpec adapter;
                auto drive = ReadString(x, "drive");
                // The drive key is required: an absent one is refused like a malformed one.
                // Whether a drive of that name exists is checked later, in ParseHostDescription,
                // once the drive names are known.
                if (!drive || !SafeName(*drive)) {
                    throw Refusal{x.Field("drive"), "must name a drive folder"};
                }
                adapter.drive = *drive;
                // The limit 7 fits ReadDrive, which accepts at most 8 LUNs, numbered 0 to 7.
                ReadNumber(x, "lun", adapter.lun, 7);
                ReadNumber(x, "target", adapter.target);
                x.Finish();
                host.aspi.adapters.push_back(adapter);
            }
        }
        if (auto c = ReadString(ar, "completion")) {
            if (*c == "immediate") {
                host.aspi.completion = AspiCompletion::Immediate;
            } else if (*c == "delayed") {
                host.aspi.completion = AspiCompletion::Delayed;
            } else if (*c == "never") {
                host.aspi.completion = AspiCompletion::Never;
            } else {
                throw Refusal{ar.Field("completion"),
                              "\"" + *c + "\" is not one of immediate, delayed, never"};
            }
        }
        ReadNumber(ar, "delayMs", host.aspi.delayMs);
        ar.Finish();
    }
    if (const json* e = r.Get("extraLetters")) {
        ObjectReader er(*e, r.Field("extraLetters"));
        for (auto it = e->begin(); it != e->end(); ++it) {
            const std::string field = er.Field(it.key());
            // The keys here are data, not fixed names. Asking for each one marks it as seen;
            // without this, Finish would refuse it as unknown.
            er.Get(it.key());
            // The key is wrapped in a JSON text so that ToLetter can check it. The keys "f" and
            // "F:" are different in JSON but both give 'F'; CheckLetters refuses such a pair.
            host.extraLetters.emplace_back(ToLetter(json(it.key()), field),
                                           ToLetterType(it.value(), field));
        }
        er.Finish();
    }
    if (const json* reg = r.Get("registry")) {
        // The registry part is checked for shape and then kept as JSON. Each key holds an object
        // with an optional "values" object of texts and an optional "subkeys" list of texts.
        ObjectReader rr(*reg, r.Field("registry"));
        for (auto it = reg->begin(); it != reg->end(); ++it) {
            ObjectReader kr(it.value(), rr.Field(it.key()));
            rr.Get(it.key());
            if (const json* values = kr.Get("values")) {
                ObjectReader vr(*values, kr.Field("values"));
                for (auto v = values->begin(); v != values->end(); ++v) {
                    vr.Get(v.key());
                    if (!v->is_string()) throw Refusal{vr.Field(v.key()), "must be a text"};
                }
            }
            if (const json* subkeys = kr.Get("subkeys")) {
                const json& arr = RequireArray(subkeys, kr.Field("subkeys"));
                for (size_t i = 0; i < arr.size(); ++i) {
                    if (!arr[i].is_string()) {
                        throw Refusal{Index(kr.Field("subkeys"), i), "must be a text"};
                    }
                }
            }
            kr.Finish();
        }
        // Stored after the loop has accepted each entry, so later users can rely on the shape
        // checked above.
        host.registry = *reg;
    }
    if (const json* classes = r.Get("classDevices")) {
        ObjectReader cr(*classes, r.Field("classDevices"));
        for (auto it = classes->begin(); it != classes->end(); ++it) {
            cr.Get(it.key());
            const std::string field = cr.Field(it.key());
            // The text "fail" may stand in place of a class's device list. It is kept as it is in
            // the stored JSON.
            if (it->is_string() && it->get<std::string>() == "fail") continue;
            const json& arr = RequireArray(&it.value(), field);
            for (size_t i = 0; i < arr.size(); ++i) {
                ObjectReader dr(arr[i], Index(field, i));
                // The result is dropped on purpose: the call checks the type and marks the key as
                // seen, while the value stays in the JSON stored below.
                ReadString(dr, "description");
                bool fails = false;
                // The local flag serves the type check in the same way and is not used afterwards.
                ReadBool(dr, "descriptionFails", fails);
                if (const json* hk = dr.Get("hardwareKey")) {
                    ObjectReader hr(*hk, dr.Field("hardwareKey"));
                    for (auto v = hk->begin(); v != hk->end(); ++v) {
                        hr.Get(v.key());
                        if (!v->is_string()) throw Refusal{hr.Field(v.key()), "must be a text"};
                    }
                }
                dr.Finish();
            }
        }
        host.classDevices = *classes;
    }
    ReadNumber(r, "speedFactor", host.speedFactor, 1000000);
    if (const json* usb = r.Get("usb")) {
        auto parsed = ParseUsbSpec(*usb, "", r.Field("usb"));
        // ParseUsbSpec reports through its result instead of throwing. Rethrowing as a Refusal
        // lets Guard add the file name, which is why an empty one is passed in.
        if (!parsed) throw Refusal{parsed.error->field, parsed.error->message};
        // Keeps the parsed spec written back as JSON, not the input itself.
        host.usb = UsbSpecToJson(*parsed.value);
    }
    r.Finish();
    return host;
}

// A counterfeit LUN's real size and its bad sector ranges (after its capacity).
void ReadLunFaults(ObjectReader& r, LunSpec& lun) {
    if (const json* fake = r.Get("fakeCapacity")) {
        lun.fakeCapacity = ToNumber(*fake, r.Field("fakeCapacity"), 0xFFFFFFFFu);
        // Needs lun.capacitySectors, so the caller must read the capacity first. For a capacity of
        // 1000 sectors the accepted values are 1 to 999.
        if (lun.fakeCapacity == 0 || lun.fakeCapacity >= lun.capacitySectors) {
            throw Refusal{r.Field("fakeCapacity"), "must be 1 to " +
                                                       std::to_string(lun.capacitySectors - 1) +
                                                       " (less than the capacity)"};
        }
    }
    if (auto writes = ReadString(r, "fakeWrites")) {
        // Tests the value just read, so fakeCapacity must be handled before fakeWrites.
        if (lun.fakeCapacity == 0) throw Refusal{r.Field("fakeWrites"), "only with fakeCapacity"};
        if (*writes != "wrap" && *writes != "drop") {
            throw Refusal{r.Field("fakeWrites"), "\"" + *writes + "\" is not one of wrap, drop"};
        }
        lun.fakeDrop = *writes == "drop";
    }
    const json* bad = r.Get("badSectors");
    if (bad == nullptr) return;
    const json& list = RequireArray(bad, r.Field("badSectors"));
    for (size_t i = 0; i < list.size(); ++i) {
        ObjectReader br(list[i], Index(r.Field("badSectors"), i));
        BadSectorRange range;
        const json* first = br.Get("first");
        if (first == nullptr) throw Refusal{br.Field("first"), "missing"};
        range.first = ToNumber(*first, br.Field("first"), 0xFFFFFFFFu);
        ReadNumber(br, "count", range.count, 0xFFFFFFFFu);
        // Zero must be refused before the range check below, whose message computes first + count
        // - 1 as the last sector.
        if (range.count == 0) throw Refusal{br.Field("count"), "must be at least 1"};
        // The end is exclusive. In a LUN of 100 sectors, first 98 with count 2 covers sectors 98
        // and 99 and passes; count 3 gives 101 and is refused.
        if (range.first + range.count > lun.capacitySectors) {
            throw Refusal{br.Field("first"), "sectors " + std::to_string(range.first) + " to " +
                                                 std::to_string(range.first + range.count - 1) +
                                                 " are not all inside the LUN's " +
                                                 std::to_string(lun.capacitySectors) + " sectors"};
        }
        if (auto fault = ReadString(br, "fault")) {
            if (*fault != "wrong" && *fault != "fail") {
                throw Refusal{br.Field("fault"), "\"" + *fault + "\" is not one of wrong, fail"};
            }
            range.fail = *fault == "fail";
        }
        br.Finish();
        lun.badSectors.push_back(range);
    }
}

// Reads and checks one drive but does not fill gaps: an absent name or serial stays empty until
// CompleteDriveSpec runs. The file name is needed for the section validators; base supplies the
// path prefix.
DriveSpec ReadDrive(const json& j, const std::string& base, const std::string& file) {
    DriveSpec drive;
    ObjectReader r(j, base);
    if (auto name = ReadString(r, "name")) {
        if (!SafeName(*name)) {
            throw Refusal{r.Field("name"),
                          "\"" + *name + "\" is not a folder name (letters, digits, - _ .)"};
        }
        drive.name = *name;
    }
    if (const json* chip = r.Get("chipId")) {
        drive.chipId = static_cast<uint32_t>(ToNumber(*chip, r.Field("chipId"), 0xFFFFFFFFu));
        if (drive.chipId == 0) throw Refusal{r.Field("chipId"), "must not be 0"};
    }
    if (auto serial = ReadString(r, "serial")) {
        if (serial->size() > 25) throw Refusal{r.Field("serial"), "longer than 25 characters"};
        for (unsigned char c : *serial) {
            // The range 0x20 to 0x7E runs from space to tilde, so control characters and bytes of
            // non-ASCII text are refused.
            if (c < 0x20 || c > 0x7E) throw Refusal{r.Field("serial"), "must be printable ASCII"};
        }
        drive.serial = *serial;
    }
    const json* luns = r.Get("luns");
    if (luns == nullptr) throw Refusal{r.Field("luns"), "missing (at least one LUN)"};
    const json& arr = RequireArray(luns, r.Field("luns"));
    if (arr.empty() || arr.size() > 8) throw Refusal{r.Field("luns"), "must hold 1 to 8 LUNs"};
    for (size_t i = 0; i < arr.size(); ++i) {
        ObjectReader lr(arr[i], Index(r.Field("luns"), i));
        LunSpec lun;
        const json* cap = lr.Get("capacity");
        if (cap == nullptr) throw Refusal{lr.Field("capacity"), "missing"};
        lun.capacitySectors = ToNumber(*cap, lr.Field("capacity"), 0xFFFFFFFFu);
        if (lun.capacitySectors == 0) throw Refusal{lr.Field("capacity"), "must not be 0"};
        if (const json* l = lr.Get("letter")) {
            // A null letter means the same as an absent one: the LUN keeps its default letter.
            // DriveSpecToJson writes null for a LUN without a letter.
            if (!l->is_null()) lun.letter = ToLetter(*l, lr.Field("letter"));
        }
        if (const json* t = lr.Get("type")) lun.type = ToLetterType(*t, lr.Field("type"));
        ReadNumber(lr, "status", lun.statusByte);
        ReadBool(lr, "volumeHeld", lun.volumeHeld);
        // Must follow the capacity, which bounds both the fake capacity and the bad sector ranges.
        ReadLunFaults(lr, lun);
        lr.Finish();
        drive.luns.push_back(lun);
    }
    if (const json* faults = r.Get("faults")) {
        const json& fa = RequireArray(faults, r.Field("faults"));
        for (size_t i = 0; i < fa.size(); ++i) {
            ObjectReader fr(fa[i], Index(r.Field("faults"), i));
            CommandFault fault;
            const json* op = fr.Get("opcode");
            if (op == nullptr) throw Refusal{fr.Field("opcode"), "missing"};
            fault.opcode = static_cast<uint8_t>(ToNumber(*op, fr.Field("opcode"), 0xFF));
            if (const json* sub = fr.Get("sub")) {
                if (!sub->is_null()) {
                    // A second command byte is accepted for opcode 0xD8 alone. A null value is
                    // skipped before this test, so it is allowed with other opcodes and leaves sub
                    // as it was.
                    if (fault.opcode != 0xD8) {
                        throw Refusal{fr.Field("sub"), "only for opcode 0xD8"};
                    }
                    fault.sub = static_cast<uint8_t>(ToNumber(*sub, fr.Field("sub"), 0xFF));
                }
            }
            ReadNumber(fr, "occurrence", fault.occurrence);
            // The first matching command is occurrence 1, so 0 could not name one.
            if (fault.occurrence == 0) throw Refusal{fr.Field("occurrence"), "counts from 1"};
            ReadBool(fr, "always", fault.always);
            ReadBool(fr, "corrupt", fault.corrupt);
            fr.Finish();
            drive.faults.push_back(fault);
        }
    }
    if (const json* fa = r.Get("failAfter")) {
        // Null counts as not given, which matches what DriveSpecToJson writes when no value is
        // set.
        if (!fa->is_null()) {
            drive.failAfter =
                static_cast<uint32_t>(ToNumber(*fa, r.Field("failAfter"), 0xFFFFFFFFu));
        }
    }
    if (const json* ra = r.Get("rebootAbsentMs")) {
        // The text "never" maps to the special value kRebootNever. Other texts go on to ToNumber,
        // so "500" is accepted as well as 500.
        if (ra->is_string() && ra->get<std::string>() == "never") {
            drive.rebootAbsentMs = kRebootNever;
        } else {
            drive.rebootAbsentMs =
                static_cast<uint32_t>(ToNumber(*ra, r.Field("rebootAbsentMs"), 0xFFFFFFFFu));
        }
    }
    if (const json* rl = r.Get("rebootLetter")) {
        if (!rl->is_null()) drive.rebootLetter = ToLetter(*rl, r.Field("rebootLetter"));
    }
    ReadNumber(r, "transferSpeed", drive.transferSpeed);
    if (const json* rec = r.Get("recovery")) {
        // The three sections below are checked by their own validators and then stored as raw
        // JSON. A validator names the field relative to the drive, and Join puts the drive's path
        // in front of it.
        if (auto error = ValidateRecoverySection(*rec, file)) {
            throw Refusal{Join(base, error->field), error->message};
        }
        drive.recovery = *rec;
    }
    if (const json* dev = r.Get("device")) {
        if (auto error = ValidateDeviceSection(*dev, file)) {
            throw Refusal{Join(base, error->field), error->message};
        }
        drive.device = *dev;
    }
    if (const json* old = r.Get("older")) {
        if (auto error = ValidateOlderSection(*old, file)) {
            throw Refusal{Join(base, error->field), error->message};
        }
        drive.older = *old;
    }
    r.Finish();
    return drive;
}

// Runs f and fills either the value or the error. Besides Refusal it catches the JSON library's
// exceptions, such as text that does not parse; these carry no field path, so the field stays
// empty. Other exceptions pass through.
template <typename T, typename F>
SimResult<T> Guard(const std::string& file, F&& f) {
    SimResult<T> result;
    try {
        result.value = f();
    } catch (const Refusal& refusal) {
        result.error = SimError{file, refusal.field, refusal.message};
    } catch (const json::exception& e) {
        result.error = SimError{file, "", e.what()};
    }
    return result;
}

std::string Hex(uint32_t v, int digits) {
    char buffer[16];
    // The width counts the digits after the prefix: 5 with 8 digits gives 0x00000005. ToNumber
    // reads this form back.
    std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, v);
    return buffer;
}

}  // namespace

const char* LetterTypeName(LetterType type) {
    switch (type) {
        case LetterType::Removable:
            return "removable";
        case LetterType::Fixed:
            return "fixed";
        case LetterType::CdRom:
            return "cdrom";
        case LetterType::Absent:
            return "absent";
    }
    // Reached by a value that none of the cases names; it gives a spelling ToLetterType accepts.
    return "removable";
}

// Gives other code the number rules of ToNumber without letting a Refusal escape. The field is
// left empty because the caller knows it; message is written on failure only.
std::optional<uint64_t> DescriptionNumber(const json& j, uint64_t max, std::string& message) {
    try {
        return ToNumber(j, "", max);
    } catch (const Refusal& refusal) {
        message = refusal.message;
        return std::nullopt;
    }
}

// With an empty base, field paths start at the host itself, as in aspi.adapters[0].lun. Letters
// are not compared with those of drives here.
SimResult<HostSpec> ParseHostSpec(const json& j, const std::string& file) {
    return Guard<HostSpec>(file, [&] { return ReadHost(j, ""); });
}

// Does not call CompleteDriveSpec, so a drive without a name or serial comes back with these still
// empty.
SimResult<DriveSpec> ParseDriveSpec(const json& j, const std::string& file) {
    return Guard<DriveSpec>(file, [&] { return ReadDrive(j, "", file); });
}

SimResult<HostDescription> ParseHostDescription(const std::string& text, const std::string& file) {
    return Guard<HostDescription>(file, [&] {
        // A syntax error throws the library's parse exception, which Guard turns into an error for
        // the file. The parsed value lives until the lambda ends, as the readers' references
        // require.
        const json j = json::parse(text);
        HostDescription description;
        ObjectReader r(j, "");
        if (const json* host = r.Get("host")) description.host = ReadHost(*host, "host");
        if (const json* drives = r.Get("drives")) {
            const json& arr = RequireArray(drives, "drives");
            for (size_t i = 0; i < arr.size(); ++i) {
                description.drives.push_back(ReadDrive(arr[i], Index("drives", i), file));
            }
        }
        r.Finish();
        for (size_t i = 0; i < description.drives.size(); ++i) {
            // Runs before the checks below because it can create names: a drive without one gets
            // its name from its first letter.
            if (auto error = CompleteDriveSpec(description.drives[i], file)) {
                throw Refusal{Index("drives", i) + "." + error->field, error->message};
            }
        }
        std::set<std::string> names;
        for (size_t i = 0; i < description.drives.size(); ++i) {
            // Compares completed names, so a drive named "drive-E" clashes with an unnamed drive
            // whose first letter is E.
            if (!names.insert(description.drives[i].name).second) {
                throw Refusal{Index("drives", i) + ".name",
                              "\"" + description.drives[i].name + "\" is used twice"};
            }
        }
        if (auto error = CheckLetters(description.host, description.drives, file)) {
            throw Refusal{error->field, error->message};
        }
        for (size_t i = 0; i < description.host.aspi.adapters.size(); ++i) {
            const auto& adapter = description.host.aspi.adapters[i];
            // An adapter may also refer to a name that was filled in, such as "drive-E", because
            // the set was built after completion.
            if (!names.count(adapter.drive)) {
                throw Refusal{Index("host.aspi.adapters", i) + ".drive",
                              "no drive \"" + adapter.drive + "\""};
            }
        }
        return description;
    });
}

// Changes the drive in place and returns nullopt on success. It repeats limits from ReadDrive so
// that they also hold for a spec that was not read from JSON. After an error the drive may already
// have a new name.
std::optional<SimError> CompleteDriveSpec(DriveSpec& drive, const std::string& file) {
    if (drive.luns.empty()) return SimError{file, "luns", "missing (at least one LUN)"};
    char letter = 0;
    for (const auto& lun : drive.luns) {
        // The first LUN with a letter decides; 0 marks a LUN without one. The letter goes into the
        // default name and the default serial.
        if (lun.letter != 0) {
            letter = lun.letter;
            break;
        }
    }
    if (drive.name.empty()) {
        // Without a letter there is nothing to build a default name from, so the name must be
        // given.
        if (letter == 0) return SimError{file, "name", "needed when no LUN has a letter"};
        drive.name = std::string("drive-") + letter;
    } else if (!SafeName(drive.name)) {
        return SimError{file, "name", "\"" + drive.name + "\" is not a folder name"};
    }
    if (drive.chipId == 0) return SimError{file, "chipId", "must not be 0"};
    for (size_t i = 0; i < drive.luns.size(); ++i) {
        if (drive.luns[i].capacitySectors == 0 || drive.luns[i].capacitySectors > 0xFFFFFFFFu) {
            return SimError{file, Index("luns", i) + ".capacity", "must be 1 to 4294967295"};
        }
    }
    if (drive.serial.empty()) {
        // Chip, letter and a number from the folder name: drives of one host differ.
        uint32_t hash = 2166136261u;
        // A 32-bit FNV-1a hash: xor the byte, then multiply, with unsigned wrap-around as part of
        // the method. It depends on the name alone, so the same description gives the same serial
        // each time.
        for (unsigned char c : drive.name) hash = (hash ^ c) * 16777619u;
        char serial[32];
        // Eight chip digits, one letter and four hash digits make 13 characters, within the limit
        // of 25. Chip 0x1234, letter E and a hash ending in BEEF give "00001234EBEEF"; without a
        // letter, '0' takes its place.
        std::snprintf(serial, sizeof serial, "%08X%c%04X", drive.chipId, letter ? letter : '0',
                      hash & 0xFFFFu);
        drive.serial = serial;
    }
    if (drive.serial.size() > 25) return SimError{file, "serial", "longer than 25 characters"};
    return std::nullopt;
}

// One set collects the letters of the host and its drives, and a failed insert means the letter is
// already taken. Letters are compared as stored, so they should be in upper case, as ToLetter
// returns them.
std::optional<SimError> CheckLetters(const HostSpec& host, const std::vector<DriveSpec>& drives,
                                     const std::string& file) {
    std::set<char> used;
    for (size_t i = 0; i < host.extraLetters.size(); ++i) {
        if (!used.insert(host.extraLetters[i].first).second) {
            return SimError{file, std::string("extraLetters.") + host.extraLetters[i].first,
                            "letter used twice"};
        }
    }
    for (const auto& drive : drives) {
        bool ownLetter = false;
        // A drive may come back under a letter it already has. With a LUN on E and rebootLetter E,
        // inserting E here would make the LUN loop below report the drive as clashing with itself.
        for (const auto& lun : drive.luns) ownLetter |= lun.letter == drive.rebootLetter;
        // The letter a drive moves to on a reboot is taken too.
        if (drive.rebootLetter && !ownLetter && !used.insert(drive.rebootLetter).second) {
            return SimError{file, drive.name + ".rebootLetter",
                            std::string("letter ") + drive.rebootLetter + " is used twice"};
        }
        for (size_t i = 0; i < drive.luns.size(); ++i) {
            const char letter = drive.luns[i].letter;
            // LUNs without a letter are skipped; otherwise two of them would count as a duplicate
            // 0.
            if (letter == 0) continue;
            if (letter < 'A' || letter > 'Z') {
                return SimError{file, drive.name + ".luns" + "[" + std::to_string(i) + "].letter",
                                "not a drive letter"};
            }
            if (!used.insert(letter).second) {
                return SimError{file, drive.name + ".luns[" + std::to_string(i) + "].letter",
                                std::string("letter ") + letter + " is used twice"};
            }
        }
    }
    return std::nullopt;
}

json HostSpecToJson(const HostSpec& host) {
    json j;
    j["version"] = {{"platformId", host.version.platformId},
                    {"major", host.version.major},
                    {"minor", host.version.minor},
                    {"build", host.version.build},
                    {"extendedFails", host.version.extendedFails},
                    {"plainFails", host.version.plainFails}};
    json adapters = json::array();
    for (const auto& a : host.aspi.adapters) {
        adapters.push_back({{"drive", a.drive}, {"lun", a.lun}, {"target", a.target}});
    }
    // A value other than Immediate or Delayed is written as "never".
    const char* completion = host.aspi.completion == AspiCompletion::Immediate ? "immediate"
                             : host.aspi.completion == AspiCompletion::Delayed ? "delayed"
                                                                               : "never";
    j["aspi"] = {{"present", host.aspi.present},
                 {"supportInfoExport", host.aspi.supportInfoExport},
                 {"sendCommandExport", host.aspi.sendCommandExport},
                 {"adapters", adapters},
                 {"completion", completion},
                 {"delayMs", host.aspi.delayMs}};
    json extra = json::object();
    for (const auto& [letter, type] : host.extraLetters) {
        extra[std::string(1, letter)] = LetterTypeName(type);
    }
    j["extraLetters"] = extra;
    // A host without a registry gets an empty object, not null, because ReadHost refuses null
    // here. The same holds for the class devices.
    j["registry"] = host.registry.is_object() ? host.registry : json::object();
    j["classDevices"] = host.classDevices.is_object() ? host.classDevices : json::object();
    j["speedFactor"] = host.speedFactor;
    // An absent or empty usb part is replaced by the JSON of a default UsbSpec.
    j["usb"] = host.usb.is_object() && !host.usb.empty() ? host.usb : UsbSpecToJson(UsbSpec{});
    return j;
}

json DriveSpecToJson(const DriveSpec& drive) {
    json j;
    j["name"] = drive.name;
    // Written as a hex text of fixed width; ToNumber accepts it like a plain number.
    j["chipId"] = Hex(drive.chipId, 8);
    j["serial"] = drive.serial;
    json luns = json::array();
    for (const auto& lun : drive.luns) {
        json l = {{"capacity", lun.capacitySectors},
                  {"type", LetterTypeName(lun.type)},
                  {"status", Hex(lun.statusByte, 2)}};
        // The key is written even without a letter, as null, which ReadDrive accepts.
        l["letter"] = lun.letter ? json(std::string(1, lun.letter)) : json(nullptr);
        if (lun.volumeHeld) l["volumeHeld"] = true;
        // The two keys are written together, since ReadLunFaults refuses fakeWrites without
        // fakeCapacity.
        if (lun.fakeCapacity) {
            l["fakeCapacity"] = lun.fakeCapacity;
            l["fakeWrites"] = lun.fakeDrop ? "drop" : "wrap";
        }
        if (!lun.badSectors.empty()) {
            json bad = json::array();
            for (const auto& range : lun.badSectors) {
                // The fault text turns the fail flag back into the two words that ReadLunFaults
                // knows.
                bad.push_back({{"first", range.first},
                               {"count", range.count},
                               {"fault", range.fail ? "fail" : "wrong"}});
            }
            l["badSectors"] = bad;
        }
        luns.push_back(l);
    }
    j["luns"] = luns;
    json faults = json::array();
    for (const auto& f : drive.faults) {
        json fj = {
            {"opcode", Hex(f.opcode, 2)}, {"occurrence", f.occurrence}, {"always", f.always}};
        // Left out when unset; when present, the opcode must be 0xD8 for ReadDrive to accept the
        // fault again.
        if (f.sub) fj["sub"] = Hex(*f.sub, 2);
        if (f.corrupt) fj["corrupt"] = true;
        faults.push_back(fj);
    }
    j["faults"] = faults;
    j["failAfter"] = drive.failAfter ? json(*drive.failAfter) : json(nullptr);
    // Turns the special value back into the word, so its number does not appear in the file.
    j["rebootAbsentMs"] =
        drive.rebootAbsentMs == kRebootNever ? json("never") : json(drive.rebootAbsentMs);
    if (drive.rebootLetter) j["rebootLetter"] = std::string(1, drive.rebootLetter);
    if (drive.transferSpeed) j["transferSpeed"] = drive.transferSpeed;
    // The recovery and device keys are written even when their value is null, while older appears
    // only when it holds something.
    j["recovery"] = drive.recovery;
    j["device"] = drive.device;
    if (!drive.older.is_null()) j["older"] = drive.older;
    return j;
}

}  // namespace trennic::sim
