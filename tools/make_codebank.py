#!/usr/bin/env python3
"""Makes the demo code bank for the virtual controller.

    tools/make_codebank.py [OUTDIR]     (default: data/CodeBank beside this folder)

The output is the same on every run. These images are not firmware: each
part starts with the header the virtual controller checks (see
sim/firmware_recovery.cpp) and is filled with reproducible bytes.

Layout, per family folder (7350 = family 0x2806, 7390 = family 0x1603):
    CBVer.ini                 the catalogue, newest version listed last
    <version>/ERxxxx.HEX      erase code            (slot CB00 / CB05)
    <version>/LLxxxx.HEX      LLF code, all passes  (CB01 / CB06)
    <version>/FAxxxx.HEX      FDM code image A      (CB02 / CB07)
    <version>/FBxxxx.HEX      FDM code image B      (CB03 / CB08)
    <version>/FHxxxx.BIN      FDM header, raw       (CB04 / CB09)
where xxxx is the chip variant; the first variant takes CB00-CB04.
"""

import hashlib
import os
import shutil
import sys

KIND_ERASE, KIND_LLF, KIND_FDM = 1, 2, 3

FAMILIES = [
    {
        "folder": "7350",
        "family": 0x2806,
        "variants": [0x0100, 0x0200],
        "versions": [("P350A01", 101), ("P350A02", 102)],
        "part": 7168,  # erase download and each LLF pass
        "passes": 3,
        "fdm_header": 2048,
        "fdm_code": 26624,
        "record": 32,
    },
    {
        "folder": "7390",
        "family": 0x1603,
        "variants": [0x0801, 0x1109],
        "versions": [("P390A01", 201), ("P390A02", 202)],
        "part": 8192,
        "passes": 2,
        "fdm_header": 1536,
        "fdm_code": 20480,
        "record": 16,
    },
]


def filler(seed, length):
    out = bytearray()
    counter = 0
    while len(out) < length:
        out += hashlib.sha256(f"{seed}/{counter}".encode()).digest()
        counter += 1
    return bytes(out[:length])


def code_part(kind, part, parts, family, variant, length, seed):
    body = bytearray(filler(seed, length))
    header = bytearray(b"VCTL")
    header += bytes([kind, part, parts, 0])
    header += family.to_bytes(2, "big") + variant.to_bytes(2, "big")
    header += length.to_bytes(2, "big") + b"\0\0"
    body[:16] = header
    total = sum(b for i, b in enumerate(body) if i not in (14, 15)) & 0xFFFF
    body[14:16] = total.to_bytes(2, "big")
    return bytes(body)


def intel_hex(image, record):
    lines = []
    for address in range(0, len(image), record):
        chunk = image[address : address + record]
        fields = bytes([len(chunk), address >> 8, address & 0xFF, 0]) + chunk
        checksum = (-sum(fields)) & 0xFF
        lines.append(":" + (fields + bytes([checksum])).hex().upper())
    lines.append(":00000001FF")
    return ("\r\n".join(lines) + "\r\n").encode()


def to_bcd(n):
    return ((n // 10) << 4) | (n % 10)


def fdm_header(family, variant, version, number, length):
    header = bytearray(length)
    header[0:4] = b"VFDM"
    header[8:10] = family.to_bytes(2, "big")
    header[10:12] = variant.to_bytes(2, "big")
    header[16 : 16 + len(version)] = version.encode()
    header[510] = to_bcd(number // 100)
    header[511] = to_bcd(number % 100)
    return bytes(header)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_family(out, family):
    root = os.path.join(out, family["folder"])
    if os.path.isdir(root):
        shutil.rmtree(root)
    os.makedirs(root)
    fam = family["family"]
    ini = [
        f"; Demo code bank for the virtual controller, family 0x{fam:04X}.",
        "; Made by tools/make_codebank.py; the newest version is listed last.",
        "[MAIN]",
    ]
    for i, (version, _) in enumerate(family["versions"]):
        ini.append(f"VER{i:02X}={version}")
    for version, number in family["versions"]:
        folder = os.path.join(root, version)
        os.makedirs(folder)
        ini.append("")
        ini.append(f"[{version}]")
        slot = 0
        for variant in family["variants"]:
            v = f"{variant:04X}"
            seed = f"{version}/{fam:04X}{v}"
            erase = code_part(KIND_ERASE, 0, 1, fam, variant, family["part"], seed + "/erase")
            llf = b"".join(
                code_part(KIND_LLF, p, family["passes"], fam, variant, family["part"],
                          f"{seed}/llf{p}")
                for p in range(family["passes"])
            )
            fdm_a = code_part(KIND_FDM, 0, 1, fam, variant, family["fdm_code"], seed + "/fdmA")
            fdm_b = code_part(KIND_FDM, 1, 1, fam, variant, family["fdm_code"], seed + "/fdmB")
            files = [
                ("ERASE", f"ER{v}.HEX", intel_hex(erase, family["record"])),
                ("LLF", f"LL{v}.HEX", intel_hex(llf, family["record"])),
                ("FDMA", f"FA{v}.HEX", intel_hex(fdm_a, family["record"])),
                ("FDMB", f"FB{v}.HEX", intel_hex(fdm_b, family["record"])),
                ("FDMHDR", f"FH{v}.BIN",
                 fdm_header(fam, variant, version, number, family["fdm_header"])),
            ]
            for label, name, data in files:
                write(os.path.join(folder, name), data)
                ini.append(f"CB{slot:02X}={label}, {name}")
                slot += 1
    write(os.path.join(root, "CBVer.ini"), ("\r\n".join(ini) + "\r\n").encode())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "CodeBank")
    os.makedirs(out, exist_ok=True)
    for family in FAMILIES:
        make_family(out, family)


if __name__ == "__main__":
    main()
