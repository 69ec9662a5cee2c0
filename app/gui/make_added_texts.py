#!/usr/bin/env python3
"""The window's list of added texts, from the front ends' table of texts.

    make_added_texts.py TEXTS_H OUT_H

Every entry of the table after its ADDED line is one of the texts the window
shows in the user's language; OUT_H lists them, each marked for lupdate, so
that the translations (app/gui/translations) and the window read one list.
The table is read as strictly as make_rc.py reads it.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "win32"))
import make_rc  # noqa: E402

ADDED = "// Every text from here to the table's end is an added one"


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    texts_h, out = sys.argv[1:]
    with open(texts_h, encoding="utf-8") as f:
        source = f.read()
    at = source.find(ADDED)
    if at < 0:
        sys.exit(f"{texts_h}: no line '{ADDED}'")
    try:
        whole = make_rc.read_table(source)
        added = make_rc.read_table(make_rc.BEGIN + source[at:])
    except make_rc.TableError as e:
        sys.exit(f"{texts_h}: {e}")
    lines = [
        "// Made by make_added_texts.py from texts.h: the texts the window translates.",
        "#pragma once",
        "",
        "#include <QtGlobal>",
        "",
        "namespace mendal::added {",
        "",
        "inline const char* const kTexts[] = {",
    ]
    for name, text in added.items():
        assert whole[name] == text
        lines.append(f'    QT_TRANSLATE_NOOP("Mendal", {cpp_string(text)}),  // {name}')
    lines += ["};", "", "}  // namespace mendal::added", ""]
    content = "\n".join(lines)
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write(content)


if __name__ == "__main__":
    main()
