// Reading a host description (host.json, or the "host" part of a
// description file): version record, ASPI, letters, registry, device
// classes, speed and the USB tree.
#include "sim/description_read.h"
#include "sim/json_reader.h"
#include "sim/usb_tree.h"

namespace trennic::sim {
namespace {

using nlohmann::json;
using reader::Index;
using reader::ObjectReader;
using reader::Refusal;

// Each key is optional: one left out keeps the default VersionSpec gives it, and a number too
// large for its field's type is refused, not cut.
VersionSpec ReadVersion(const json& j, const std::string& field) {
    VersionSpec version;
    ObjectReader r(j, field);
    r.Number("platformId", version.platformId);
    r.Number("major", version.major);
    r.Number("minor", version.minor);
    r.Number("build", version.build);
    r.Flag("extendedFails", version.extendedFails);
    r.Flag("plainFails", version.plainFails);
    r.Finish();
    return version;
}

AspiAdapterSpec ReadAdapter(const json& j, const std::string& field) {
    ObjectReader r(j, field);
    AspiAdapterSpec adapter;
    auto drive = r.Text("drive");
    // The one key an adapter must have: a missing name and one that SafeName turns down end in the
    // same refusal.
    if (!drive || !SafeName(*drive)) throw Refusal{r.Field("drive"), "must name a drive folder"};
    adapter.drive = *drive;
    // A lun above 7 is refused; target is limited only by the range of its type.
    r.Number("lun", adapter.lun, 7);
    r.Number("target", adapter.target);
    r.Finish();
    return adapter;
}

AspiCompletion ToCompletion(const std::string& text, const std::string& field) {
    if (text == "immediate") return AspiCompletion::Immediate;
    if (text == "delayed") return AspiCompletion::Delayed;
    if (text == "never") return AspiCompletion::Never;
    throw Refusal{field, "\"" + text + "\" is not one of immediate, delayed, never"};
}

AspiSpec ReadAspi(const json& j, const std::string& field) {
    AspiSpec aspi;
    ObjectReader r(j, field);
    r.Flag("present", aspi.present);
    r.Flag("supportInfoExport", aspi.supportInfoExport);
    r.Flag("sendCommandExport", aspi.sendCommandExport);
    if (const json* list = r.Get("adapters")) {
        const json& adapters = reader::List(*list, r.Field("adapters"));
        if (adapters.size() > 255) throw Refusal{r.Field("adapters"), "more than 255 adapters"};
        for (size_t i = 0; i < adapters.size(); ++i) {
            // The position goes into the field name, so with the base "aspi" a fault in the second
            // adapter is reported under "aspi.adapters[1]".
            aspi.adapters.push_back(ReadAdapter(adapters[i], Index(r.Field("adapters"), i)));
        }
    }
    if (auto completion = r.Text("completion")) {
        aspi.completion = ToCompletion(*completion, r.Field("completion"));
    }
    r.Number("delayMs", aspi.delayMs);
    r.Finish();
    return aspi;
}

std::vector<std::pair<char, LetterType>> ReadExtraLetters(const json& j, const std::string& field) {
    std::vector<std::pair<char, LetterType>> letters;
    ObjectReader r(j, field);
    for (auto it = j.begin(); it != j.end(); ++it) {
        // The keys are data here, so each is marked as known by asking for it; otherwise Finish
        // would refuse it.
        r.Get(it.key());
        // ToLetter is given a JSON value, so the key is wrapped as a JSON text first.
        letters.emplace_back(ToLetter(json(it.key()), r.Field(it.key())),
                             ToLetterType(it.value(), r.Field(it.key())));
    }
    r.Finish();
    return letters;
}

// An object whose every value is a text (registry values, hardware keys).
void CheckTexts(const json& j, const std::string& field) {
    // Building the reader refuses anything but an object before the loop starts. There is no
    // Finish because any key is allowed.
    ObjectReader r(j, field);
    for (auto it = j.begin(); it != j.end(); ++it) {
        r.Get(it.key());
        reader::Text(it.value(), r.Field(it.key()));
    }
}

// Checks only: the texts read are dropped, and ReadHost copies the JSON itself once the whole
// registry has passed without a Refusal.
void CheckRegistryKey(const json& j, const std::string& field) {
    ObjectReader r(j, field);
    if (const json* values = r.Get("values")) CheckTexts(*values, r.Field("values"));
    if (const json* subkeys = r.Get("subkeys")) {
        const json& list = reader::List(*subkeys, r.Field("subkeys"));
        for (size_t i = 0; i < list.size(); ++i) {
            reader::Text(list[i], Index(r.Field("subkeys"), i));
        }
    }
    r.Finish();
}

void CheckRegistry(const json& j, const std::string& field) {
    ObjectReader r(j, field);
    for (auto it = j.begin(); it != j.end(); ++it) {
        CheckRegistryKey(it.value(), r.Field(it.key()));
        r.Get(it.key());
    }
}

void CheckClassDevice(const json& j, const std::string& field) {
    ObjectReader r(j, field);
    r.Text("description");
    // Serves only as a target for Flag, which refuses a value that is not true or false; the
    // result is not used.
    bool fails = false;
    r.Flag("descriptionFails", fails);
    if (const json* key = r.Get("hardwareKey")) CheckTexts(*key, r.Field("hardwareKey"));
    r.Finish();
}

// Each class lists its devices, or is "fail" when its listing fails.
void CheckClassDevices(const json& j, const std::string& field) {
    ObjectReader r(j, field);
    for (auto it = j.begin(); it != j.end(); ++it) {
        r.Get(it.key());
        // Any other text goes on to List, which refuses it as not being a list.
        if (it->is_string() && it->get<std::string>() == "fail") continue;
        const json& devices = reader::List(it.value(), r.Field(it.key()));
        for (size_t i = 0; i < devices.size(); ++i) {
            CheckClassDevice(devices[i], Index(r.Field(it.key()), i));
        }
    }
}

json ReadUsb(const json& j, const std::string& field) {
    // ParseUsbSpec returns its error instead of throwing it, so the error becomes a Refusal again
    // and reaches the caller like those of the other sections. The file name is empty because only
    // field and message are passed on. What is kept is the parsed spec written back as JSON, not
    // the input as it stood.
    auto parsed = ParseUsbSpec(j, "", field);
    if (!parsed) throw Refusal{parsed.error->field, parsed.error->message};
    return UsbSpecToJson(*parsed.value);
}

}  // namespace

// Throws Refusal at the first bad field, so it has to run inside something that catches it, such
// as reader::Guard. Fields are named from the base: "version.major" when it is empty,
// "host.version.major" when it is "host".
HostSpec ReadHost(const json& j, const std::string& base) {
    HostSpec host;
    ObjectReader r(j, base);
    if (const json* v = r.Get("version")) host.version = ReadVersion(*v, r.Field("version"));
    if (const json* a = r.Get("aspi")) host.aspi = ReadAspi(*a, r.Field("aspi"));
    if (const json* e = r.Get("extraLetters")) {
        host.extraLetters = ReadExtraLetters(*e, r.Field("extraLetters"));
    }
    if (const json* registry = r.Get("registry")) {
        CheckRegistry(*registry, r.Field("registry"));
        host.registry = *registry;
    }
    if (const json* classes = r.Get("classDevices")) {
        CheckClassDevices(*classes, r.Field("classDevices"));
        host.classDevices = *classes;
    }
    r.Number("speedFactor", host.speedFactor, 1000000);
    if (const json* usb = r.Get("usb")) host.usb = ReadUsb(*usb, r.Field("usb"));
    // Has to follow the last Get, since a key not asked for by then is refused.
    r.Finish();
    return host;
}

}  // namespace trennic::sim
