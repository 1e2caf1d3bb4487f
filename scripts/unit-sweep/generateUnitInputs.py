#!/usr/bin/env python3
"""Writes, per unit class of the server's class library, the names of its inputs and the
defaults its front end gives them, for the unit sweep's ordinary values.

It reads the same constructors as cmake/generateUnitWiring.py (whose reader it uses): the
first of *ar, *kr, *new, *ir and *dr that calls multiNew or multiNewList. Each input that the
call passes as one of the method's arguments takes that argument's name and, when the
default is a plain number, its value; an input passed as an expression keeps the expression
as its name and has no default. Inputs that init takes for itself (a channel count) are left
out, as the wiring table leaves them out. A list spread into the inputs (inputArray) names
what follows the fixed inputs.

Each line is a C++ initialiser { "Class", "name=default;name;...;+rest" }.

usage: generateUnitInputs.py <SCClassLibrary folder> <output file>
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import generateUnitWiring as wiring  # noqa: E402

NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*(?:e[-+]?\d+)?|\.\d+)|[-+]?inf|pi|[-+]?\d+\s*pi")


def number_of(text):
    text = text.strip()
    if not NUMBER.fullmatch(text):
        return None
    if text.endswith("pi"):
        factor = text[:-2].strip() or "1"
        return float(factor) * 3.141592653589793 if factor not in ("-", "+") else (-1 if factor == "-" else 1) * 3.141592653589793
    return float(text)


def arguments_of(body):
    """[(name, default text)] of a method's argument list."""
    m = re.match(r"\s*(?:arg\s+([^;]*);|\|([^|]*)\|)", body)
    if not m:
        return []
    declared = (m.group(1) or m.group(2)).replace("...", ",")
    found = []
    for part in wiring.split_arguments(declared):
        name, _, default = part.partition("=")
        if name.strip():
            found.append((name.strip(), default.strip()))
    return found


def inputs_of(library, name):
    chain = library.chain(name)
    if not chain or not library.wiring(name):
        return None
    for method in ("ar", "kr", "new", "ir", "dr"):
        body = library.nearest(chain, (True, method))
        if body is None:
            continue
        call = wiring.CALL_RE.search(body)
        if not call:
            continue
        start = call.end() - 1
        text = body[start + 1 : wiring.matching(body, start, "(", ")") - 1]
        rest = None
        if call.group(1) == "multiNewList":
            list_match = re.match(r"\s*\[", text)
            if not list_match:
                continue
            open_at = list_match.end() - 1
            close_at = wiring.matching(text, open_at, "[", "]")
            items = wiring.split_arguments(text[open_at + 1 : close_at - 1])
            tail = text[close_at:].strip()
            if tail.startswith("++"):
                rest = re.sub(r"\.asArray.*$", "", tail[2:].strip())
        else:
            items = wiring.split_arguments(text)
        items = items[1:]
        spread = [i for i in items if i.startswith("*")]
        if spread:
            rest = spread[0][1:]
            items = [i for i in items if not i.startswith("*")]
        defaults = dict(arguments_of(body))
        init = library.nearest(chain, (False, "init"))
        leading = 0
        if init is not None:
            arg_match = re.match(r"\s*(?:arg\s+([^;]*);|\|([^|]*)\|)", init)
            declared = (arg_match.group(1) or arg_match.group(2)) if arg_match else ""
            named = declared.partition("...")[0]
            leading = len([a for a in wiring.split_arguments(named) if a])
        fields = []
        for item in items[leading:]:
            item = item.strip()
            label = re.sub(r"[^\w.+\-* ]", "", item)[:24] or "input"
            value = None
            if re.fullmatch(r"\w+", item) and item in defaults:
                value = number_of(defaults[item])
            elif number_of(item) is not None:
                value = number_of(item)
            fields.append(label if value is None else "%s=%.9g" % (label, value))
        if rest:
            fields.append("+" + re.sub(r"[^\w]", "", rest)[:24])
        return ";".join(fields)
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    library = wiring.Library(sys.argv[1])
    lines = []
    for name in sorted(library.classes):
        fields = inputs_of(library, name)
        if fields is not None:
            lines.append('{ "%s", "%s" },' % (name, fields))
    text = "// Written by scripts/unit-sweep/generateUnitInputs.py from the server's class library; do not edit.\n"
    text += "\n".join(lines) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[2])), exist_ok=True)
    previous = None
    if os.path.exists(sys.argv[2]):
        with open(sys.argv[2], encoding="utf-8") as f:
            previous = f.read()
    if previous != text:
        with open(sys.argv[2], "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
