#!/usr/bin/env python3
"""Makes the older family's demo data for the virtual controller.

    tools/make_older_data.py [DATADIR]     (default: data beside this folder)

Writes, the same on every run:
    FlashList/DemoFlash.txt      flash-part catalogue: parts, SD/MMC registers,
                                 command sets (every section the kit reads)
    FlashList/DemoFlash2.txt     more parts; its register lines before the first
                                 header continue the section the first file ended in
    CodeBank/2806E/2806E_ERASE.HEX      erase code (one 7168-byte part)
    CodeBank/2806E/2806E_LLF.HEX        LLF code (three 7168-byte passes)
    CodeBank/2806E/2806E_CODESWAP.BIN   FDM header, raw, 2048 bytes
    CodeBank/2806E/2806E_FDM_NOP.HEX    FDM code
These are not firmware: each code part starts with the 16-byte header the
virtual controller checks (magic "VOLD", see sim/firmware_older.cpp).

Catalogue rows fit the virtual drive's default geometry [1, 1, 1, 0, 3]:
column 9 (information-block exponent) is g24 = 3, and columns 7 + 27 give
the unit exponent 3, so the format's FDM address lands on a block start.
"""

import hashlib
import os
import shutil
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_codebank import filler, intel_hex, to_bcd  # noqa: E402

KIND_ERASE, KIND_LLF, KIND_FDM = 1, 2, 3
PART = 7168
FDM_CODE = 24576
FDM_HEADER = 2048
FDM_NUMBER = 102

# name, five ID bytes (0xFF in bytes 1 and 3: any), block-count byte, dual flag
PARTS_1 = [
    ("VN08G1A-DEMO", [0xEC, 0xD7, 0x55, 0xB6, 0x78], 0x07, 0x00),
    ("VN08G1W-DEMO", [0xEC, 0xFF, 0x55, 0xFF, 0x78], 0x07, 0x40),
    ("VN16G2A-DEMO", [0x98, 0xDE, 0x94, 0x93, 0x76], 0x0F, 0x40),
    ("VN04G1A-DEMO", [0xAD, 0xD5, 0x14, 0xB6, 0x74], 0x03, 0x00),
]
PARTS_2 = [
    ("VN32G4A-DEMO", [0x2C, 0x88, 0x04, 0x4B, 0xA9], 0x1F, 0x40),
    ("VN02G1A-DEMO", [0xEC, 0xDA, 0x10, 0x95, 0x44], 0x01, 0x00),
]


def numbers(seed, count, top=0x100):
    data = hashlib.sha256(seed.encode()).digest() * 4
    return [data[i] % top for i in range(count)]


def hexline(values):
    return " ".join(f"{v:02X}" for v in values)


def part_row(name, ids, blocks, dual):
    cols = ids + numbers(name, 28, 0x40)  # columns 5-32: parameter bytes 0-27
    cols[6] = blocks           # block-count base
    cols[7] = 3                # unit exponent, first part
    cols[9] = 3                # information-block exponent (g24)
    cols[14] = (cols[14] & 0x3F) | dual
    cols[24] = 0               # parameter byte 19
    cols[26] = 0               # parameter byte 21 and the unit size exponent
    cols[27] = 0               # parameter byte 22
    return f"{name:<16}" + hexline(cols)


def sections(seed):
    out = []
    for header, count in [("[SD_CID]", 16), ("[MMC_CID]", 16), ("[SD_CSD]", 16),
                          ("[MMC_CSD]", 16), ("[SD_COMP_PARAS]", 40),
                          ("[MMC_COMP_PARAS]", 40), ("[MMC_EXT_CSD]", 32),
                          ("[SD_EXT_CSD]", 32), ("[SD_SCR]", 8),
                          ("[SD_SIZE_OF_PROTECTED_AREA]", 4)]:
        out += [header, hexline(numbers(seed + header, count))]
    out += ["[VERSION]", "01 02"]
    for header in ["[MULPAGE_WRITE_CMD_SET]", "[MULPAGE_READ_CMD_SET]",
                   "[MULPAGE_CB_CMD_SET]", "[MULBLOCK_ERASE_CMD_SET]"]:
        out.append(header)
        for row in range(2):
            out.append(hexline(numbers(f"{seed}{header}{row}", 10)))
    return out


def catalogue_1():
    lines = ["// Demo flash-part catalogue for the virtual controller.",
             "// Made by tools/make_older_data.py. Columns: name, flash ID bytes 0-4,",
             "// then bytes 0-27 of the format parameter sector.",
             "[FLASH_LIST]"]
    lines += [part_row(*p) for p in PARTS_1]
    lines += sections("demo1")
    return lines


def catalogue_2():
    # Starts inside the section the first file ended in (a command set).
    lines = [hexline(numbers("demo2/carried", 10)),
             "// More demo parts; the line above continues the previous file.",
             "[FLASH_LIST]"]
    lines += [part_row(*p) for p in PARTS_2]
    lines += sections("demo2")
    return lines


def code_part(kind, part, parts, seed, length=PART):
    body = bytearray(filler(seed, length))
    header = bytearray(b"VOLD") + bytes([kind, part, parts, 0]) + bytes(4)
    header += length.to_bytes(2, "big") + b"\0\0"
    body[:16] = header
    total = sum(b for i, b in enumerate(body) if i not in (14, 15)) & 0xFFFF
    body[14:16] = total.to_bytes(2, "big")
    return bytes(body)


def fdm_header():
    header = bytearray(FDM_HEADER)
    header[0:4] = b"VFDM"
    header[510] = to_bcd(FDM_NUMBER // 100)
    header[511] = to_bcd(FDM_NUMBER % 100)
    return bytes(header)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data")
    flash = os.path.join(out, "FlashList")
    bank = os.path.join(out, "CodeBank", "2806E")
    for folder in (flash, bank):
        if os.path.isdir(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
    write(os.path.join(flash, "DemoFlash.txt"), ("\r\n".join(catalogue_1()) + "\r\n").encode())
    write(os.path.join(flash, "DemoFlash2.txt"), ("\r\n".join(catalogue_2()) + "\r\n").encode())
    erase = code_part(KIND_ERASE, 0, 1, "older/erase")
    llf = b"".join(code_part(KIND_LLF, p, 3, f"older/llf{p}") for p in range(3))
    fdm = code_part(KIND_FDM, 0, 1, "older/fdm", FDM_CODE)
    write(os.path.join(bank, "2806E_ERASE.HEX"), intel_hex(erase, 32))
    write(os.path.join(bank, "2806E_LLF.HEX"), intel_hex(llf, 32))
    write(os.path.join(bank, "2806E_CODESWAP.BIN"), fdm_header())
    write(os.path.join(bank, "2806E_FDM_NOP.HEX"), intel_hex(fdm, 32))


if __name__ == "__main__":
    main()
