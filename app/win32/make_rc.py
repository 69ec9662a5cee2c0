#!/usr/bin/env python3
"""The window's resource script from its template and the front ends' table
of texts, so that the Win32 window shows the words the other front ends show.

    make_rc.py TEXTS_H TEMPLATE OUT

Every @kName@ of TEMPLATE becomes the text kName of the table in TEXTS_H, as
a resource string. The table is read strictly: anything in it that is not an
entry of its one shape, a name it lacks and a format ("%s") put into a
resource stop the build, so that no text can go missing unnoticed.
"""
import re
import sys

BEGIN = "namespace mendal::texts {"
END = "}  // namespace mendal::texts"
WORD = re.compile(r"[A-Za-z_]\w*|\S")
SLOT = re.compile(r"@(\w+)@")


class TableError(Exception):
    pass


def tokens(body):
    """The table's tokens: words and marks as ("word", text), literals as ("text", value)."""
    i = 0
    while i < len(body):
        if body.startswith("//", i):
            i = body.find("\n", i)
            i = len(body) if i < 0 else i
        elif body[i].isspace():
            i += 1
        elif body[i] == '"':
            value, i = literal(body, i)
            yield "text", value
        else:
            word = WORD.match(body, i).group()
            i += len(word)
            yield "word", word


def literal(body, i):
    out = []
    i += 1
    while i < len(body) and body[i] != '"':
        c = body[i]
        if c == "\n":
            raise TableError("a literal runs past its line")
        if c == "\\":
            if i + 1 >= len(body) or body[i + 1] not in '"\\':
                raise TableError(f"escape \\{body[i + 1:i + 2]} is none of \\\" and \\\\")
            c = body[i + 1]
            i += 1
        out.append(c)
        i += 1
    if i >= len(body):
        raise TableError("a literal has no end")
    return "".join(out), i + 1


def read_table(source):
    """{name: text} of the table, or TableError."""
    start = source.find(BEGIN)
    end = source.find(END, start)
    if start < 0 or end < 0:
        raise TableError(f"no table between '{BEGIN}' and '{END}'")
    table = {}
    stream = list(tokens(source[start + len(BEGIN):end]))
    shape = ["inline", "constexpr", "char", None, "[", "]", "="]
    i = 0
    while i < len(stream):
        words = [v if k == "word" else None for k, v in stream[i:i + len(shape)]]
        name = words[3] if len(words) == len(shape) else None
        if (name is None or not re.fullmatch(r"k\w+", name)
                or any(w != s for w, s in zip(words, shape) if s is not None)):
            raise TableError(f"not a text entry at '{' '.join(v for _, v in stream[i:i + 8])}'")
        i += len(shape)
        parts = []
        while i < len(stream) and stream[i][0] == "text":
            parts.append(stream[i][1])
            i += 1
        if not parts or i >= len(stream) or stream[i] != ("word", ";"):
            raise TableError(f"{name}: not one or more literals and a ';'")
        if name in table:
            raise TableError(f"{name} twice")
        table[name] = "".join(parts)
        i += 1
    return table


def rc_string(text):
    if any(ord(c) < 0x20 for c in text):
        raise TableError("a control character in a resource text")
    return '"' + text.replace("\\", "\\\\").replace('"', '""') + '"'


def fill(template, table):
    def text(m):
        name = m.group(1)
        if name not in table:
            raise TableError(f"the template's @{name}@ is not in the table")
        if "%s" in table[name]:
            raise TableError(f"{name} is a format, not a resource text")
        return rc_string(table[name])

    return SLOT.sub(text, template)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    texts_h, template, out = sys.argv[1:]
    with open(texts_h, encoding="utf-8") as f:
        source = f.read()
    with open(template, encoding="utf-8") as f:
        rc = f.read()
    try:
        rc = fill(rc, read_table(source))
    except TableError as e:
        sys.exit(f"{texts_h}: {e}")
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write(f"// Made by make_rc.py from {template.rsplit('/', 1)[-1]} and texts.h.\n")
        f.write(rc)


if __name__ == "__main__":
    main()
