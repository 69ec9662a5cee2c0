#!/usr/bin/env python3
"""The one guard at the C boundary: every function declared in
include/trennic.h has exactly one definition in the kit, and that
definition runs its body through the guard of platform/boundary.h.

    tools/check_guard.py [ROOT]

The rule, read from the text after comments, strings and preprocessor lines
are dropped:
  - A guard is a function defined in platform/boundary.h.
  - A frame is a function defined in a header that includes
    "platform/boundary.h" whose body passes the rule below itself
    (secure/lock_frame.h's InLockFrame is one).
  - An export's definition (at global scope, in a room listed in ROOMS or in
    cmake/library.cpp) passes when its body, after any using-declarations,
    is one statement: a call of a guard or a frame, returned or not. Work
    before or after that call would run outside the guard.
  - No export's definition contains a catch: the guard does the mapping.

Exits 1 and names the export and what is missing (its definition, a second
definition, the guard) for every one that breaks the rule.
"""
import os
import re
import sys

ROOMS = ("platform", "channel", "device", "secure", "engine", "format", "older", "backends")
EXTRA_SOURCES = ("cmake/library.cpp",)
HEADER = os.path.join("include", "trennic.h")
BOUNDARY = os.path.join("platform", "boundary.h")

# Names before a parenthesis that are not the function's: attributes and
# specifiers are skipped, statements and types end the search.
SKIPPED = {"__attribute__", "__declspec", "alignas", "decltype", "noexcept", "throw"}
NOT_A_NAME = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof",
              "static_assert", "operator", "void", "int", "char", "bool", "short", "long",
              "unsigned", "signed", "float", "double", "auto", "new", "delete", "defined"}
NOT_A_FUNCTION = re.compile(r"^\s*(typedef|using|friend|static_assert|return)\b")
TEMPLATE = re.compile(r"^\s*template\s*<")
CALLED = re.compile(r"([A-Za-z_]\w*)\s*\(")
TAIL = re.compile(r"\s*(const\s*)?(noexcept\s*(\([^()]*\))?\s*)?((override|final)\s*)*(->[^;{}]*)?")
USING = re.compile(r"\s*using\s[^;]*;")
CALL = re.compile(r"\s*(?:return\s+)?(?:::\s*)?(?:\w+\s*::\s*)*(\w+)\s*(?:<[^;{}()]*>)?\s*\(")
CATCH = re.compile(r"\bcatch\b")
INCLUDES_BOUNDARY = re.compile(r'^\s*#\s*include\s*"platform/boundary\.h"', re.M)


def strip(text):
    """The text without comments, preprocessor lines and the insides of
    string and character literals; every newline stays, so lines keep their
    numbers."""
    out = []
    i, n = 0, len(text)
    line_blank = True  # nothing but blanks so far on this line
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end) or " ")
            i = end
        elif c == "#" and line_blank:
            while i < n and text[i] != "\n":
                if text[i] == "\\" and text.startswith("\n", i + 1):
                    out.append("\n")
                    i += 1
                i += 1
        elif c == '"' and i > 0 and text[i - 1] == "R":
            delimiter = text[i + 1:text.find("(", i)]
            end = text.find(")" + delimiter + '"', i)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
            line_blank = False
        elif c == '"' or (c == "'" and not digit_separator(text, i)):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            line_blank = False
        else:
            out.append(c)
            if c == "\n":
                line_blank = True
            elif not c.isspace():
                line_blank = False
            i += 1
    return "".join(out)


def digit_separator(text, i):
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] == "_"):
        j -= 1
    return j < i and text[j].isdigit()


def closing(text, i):
    """The index of the bracket that closes the one at i, or None."""
    pair = {"(": ")", "{": "}", "<": ">"}[text[i]]
    depth = 0
    for j in range(i, len(text)):
        if text[j] == text[i]:
            depth += 1
        elif text[j] == pair:
            depth -= 1
            if depth == 0:
                return j
    return None


def function_head(head):
    """(name, offset of the name, qualified) when `head` - the text before a
    "{" or ";" - opens a function, else None."""
    if NOT_A_FUNCTION.match(head):
        return None
    start = 0
    if TEMPLATE.match(head):
        end = closing(head, head.index("<"))
        if end is None:
            return None
        start = end + 1
    pos = start
    while True:
        m = CALLED.search(head, pos)
        if not m:
            return None
        name = m.group(1)
        end = closing(head, m.end() - 1)
        if end is None:
            return None
        if name in SKIPPED:
            pos = end + 1
            continue
        if name in NOT_A_NAME:
            return None
        before = head[start:m.start()].rstrip()
        # A return type comes first; an "=" or a member access makes it a value.
        if not before or "=" in before or before.endswith((".", "->")):
            return None
        if not TAIL.fullmatch(head[end + 1:]):
            return None
        return name, m.start(), before.endswith("::")


def scan(code):
    """Functions declared and defined at namespace scope, as lists of
    (name, line, global, qualified, body); a declaration's body is None."""
    found = []
    stack = []  # one kind per open brace: namespace, extern (as global), other
    start = 0
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if c in ";{" and all(kind != "other" for kind in stack):
            head = code[start:i]
            if c == "{" and re.search(r"\bnamespace\b[\w:\s]*$", head):
                stack.append("namespace")
            elif c == "{" and re.search(r'\bextern\s*""\s*$', head):
                stack.append("extern")
            elif (f := function_head(head)) is not None:
                name, offset, qualified = f
                line = code.count("\n", 0, start + offset) + 1
                top = all(kind == "extern" for kind in stack)
                if c == "{":
                    end = closing(code, i)
                    end = n - 1 if end is None else end
                    found.append((name, line, top, qualified, code[i + 1:end]))
                    i = end
                else:
                    found.append((name, line, top, qualified, None))
            elif c == "{":
                stack.append("other")
            start = i + 1
        elif c == "{":
            stack.append("other")
            start = i + 1
        elif c == ";":
            start = i + 1
        elif c == "}":
            if stack:
                stack.pop()
            start = i + 1
        i += 1
    return found


def called(body):
    """The name a body calls when it is one call statement (after any
    using-declarations), else None."""
    i = 0
    while (m := USING.match(body, i)) is not None:
        i = m.end()
    m = CALL.match(body, i)
    if not m:
        return None
    end = closing(body, m.end() - 1)
    if end is None or body[end + 1:].strip() != ";":
        return None
    return m.group(1)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def sources(root):
    for room in ROOMS:
        for dirpath, _, names in os.walk(os.path.join(root, room)):
            for name in sorted(names):
                if name.endswith((".cpp", ".h", ".c")):
                    yield os.path.relpath(os.path.join(dirpath, name), root)
    for extra in EXTRA_SOURCES:
        if os.path.isfile(os.path.join(root, extra)):
            yield extra


def check(root):
    problems = []
    if not os.path.isfile(os.path.join(root, HEADER)):
        return [f"{HEADER}: missing"]
    exports = [name for name, _, top, _, body in scan(strip(read(os.path.join(root, HEADER))))
               if top and body is None]
    if not exports:
        return [f"{HEADER}: no function declarations found"]
    guards = set()
    if os.path.isfile(os.path.join(root, BOUNDARY)):
        guards = {d[0] for d in scan(strip(read(os.path.join(root, BOUNDARY)))) if d[4] is not None}
    if not guards:
        return [f"{BOUNDARY}: no guard defined"]

    definitions = {}  # export name: [(path, line, body)]
    frame_candidates = []  # (name, body) of functions in headers that include the guard
    for rel in sources(root):
        text = read(os.path.join(root, rel))
        on_guard = rel.endswith(".h") and rel != BOUNDARY and INCLUDES_BOUNDARY.search(text)
        for name, line, top, qualified, body in scan(strip(text)):
            if body is None:
                continue
            if top and not qualified and name in exports:
                definitions.setdefault(name, []).append((rel, line, body))
            if on_guard:
                frame_candidates.append((name, body))

    # Frames may be built on frames: grow the set until it stands still.
    allowed = set(guards)
    grew = True
    while grew:
        grew = False
        for name, body in frame_candidates:
            if name not in allowed and not CATCH.search(body) and called(body) in allowed:
                allowed.add(name)
                grew = True
    frames = sorted(allowed - guards)
    through = ", ".join(sorted(guards)) + f" ({BOUNDARY})"
    if frames:
        through += " or a frame built on them (" + ", ".join(frames) + ")"

    for name in exports:
        found = definitions.get(name, [])
        if not found:
            problems.append(f"{HEADER}: {name} is exported but has no definition in "
                            f"{', '.join(ROOMS + EXTRA_SOURCES)}; it needs one whose body is "
                            f"one call of {through}")
            continue
        if len(found) > 1:
            where = ", ".join(f"{rel}:{line}" for rel, line, _ in found)
            problems.append(f"{name} is defined {len(found)} times ({where}); it needs exactly one")
            continue
        rel, line, body = found[0]
        if CATCH.search(body):
            problems.append(f"{rel}:{line}: {name} catches for itself; the guard of {BOUNDARY} "
                            "maps every escape (22 for an allocation failure)")
        elif called(body) not in allowed:
            problems.append(f"{rel}:{line}: {name} does not run its body through the guard; "
                            f"its body must be one call of {through}")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        print(f"guard: {len(problems)} export(s) outside the guard")
        return 1
    print("guard: every export runs through the guard")
    return 0


if __name__ == "__main__":
    sys.exit(main())
