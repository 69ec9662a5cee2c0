#!/usr/bin/env python3
"""The house's include rules: which room may include which, and who may
include an operating-system header. Arrows point down only.

    tools/check_includes.py [ROOT]

Exits 1 and names file, line and rule for every include that breaks them.
"""
import os
import re
import sys

# Each room and the rooms below it that it may include ("trennic.h" is the
# public header). A room may always include its own headers.
ALLOWED = {
    "platform": {"trennic.h"},
    "sim": {"platform"},
    "channel": {"platform", "trennic.h"},
    "device": {"channel", "platform", "trennic.h"},
    "secure": {"device", "channel", "platform", "trennic.h"},
    "engine": {"channel", "platform", "trennic.h"},
    "format": {"secure", "device", "channel", "platform", "trennic.h"},
    "older": {"engine", "device", "channel", "platform", "trennic.h"},
    "backends": {"sim", "platform", "trennic.h"},
    # The front ends' library: the C interface only, and no window system.
    "frontend": {"trennic.h"},
    # The windows and the tool over it; the tool also manages virtual hosts.
    "app": {"trennic.h", "frontend"},
    "cli": {"trennic.h", "sim", "frontend"},
}

# Kit logic never includes an operating-system header: only the host layer
# does (the virtual drive and the front ends are programs of their own).
KIT_LOGIC = {"channel", "device", "secure", "engine", "format", "older"}
OS_HEADER = re.compile(
    r"^(unistd|fcntl|dirent|pthread|windows|winioctl|ntddscsi|setupapi|dlfcn|termios|poll)\.h$"
    r"|^(sys|linux|scsi|arpa|netinet)/")

# The front ends' library draws no window: no Qt header, no Win32 window header
# (windows.h it may take, for the console's Ctrl-C and the process calls).
WINDOWLESS = {"frontend"}
WINDOW_HEADER = re.compile(r"^Q[A-Za-z]*(/|$)|^Qt[A-Za-z]*/"
                           r"|^(commctrl|windowsx|commdlg|shellapi|shlobj|uxtheme|richedit)\.h$")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def room_of(path):
    return path.split(os.sep, 1)[0]


def check(root):
    problems = []
    for room in ALLOWED:
        top = os.path.join(root, room)
        for dirpath, _, names in os.walk(top):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h", ".c")):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root)
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        kind, target = m.groups()
                        if kind == "<":
                            if room in KIT_LOGIC and OS_HEADER.search(target):
                                problems.append(f"{rel}:{number}: {room}/ is kit logic and may not "
                                                f"include the operating-system header <{target}>")
                            if room in WINDOWLESS and WINDOW_HEADER.search(target):
                                problems.append(f"{rel}:{number}: {room}/ draws no window and may not "
                                                f"include <{target}>")
                            continue
                        if target == "trennic.h":
                            to = "trennic.h"
                        else:
                            to = target.split("/", 1)[0] if "/" in target else room
                        if to == room or to in ALLOWED[room]:
                            continue
                        allowed = ", ".join(sorted(ALLOWED[room])) or "nothing"
                        problems.append(f'{rel}:{number}: {room}/ may not include "{target}" '
                                        f"(it may include: {allowed})")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        print(f"includes: {len(problems)} arrow(s) up the house")
        return 1
    print("includes: every arrow points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
