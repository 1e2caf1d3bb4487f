#!/usr/bin/env python3
"""Writes the wiring table of the server's unit generators from the server's class library.

The class library is what builds every synth definition the server's front end makes: a
unit class's *ar/*kr/*ir/*new methods call multiNew with the rate and the inputs, its init
sets the inputs and the outputs, and its checkInputs says which inputs must run at audio
rate. This script reads those methods and writes, per unit class, the rates it is made at,
its input and output counts and the inputs that must be audio for an audio-rate instance
(leading ones, single ones, all from one on, and those wanted at every rate), as C++
initialisers of UnitWiring (processor/engine/UnitWiring.h).

What it cannot read from a method (a rate passed on in a variable, inputs built from an
array) it leaves open: the table then allows every rate, or any count from the fixed
part on. Units with rules of their own are described by hand in UnitWiringRules.cpp.

usage: generateUnitWiring.py <SCClassLibrary folder> <output file>
"""

import os
import re
import sys

RATES = {"scalar": 0, "control": 1, "audio": 2, "demand": 3}
METHOD_RATES = {"ar": 2, "kr": 1, "ir": 0, "dr": 3}
ALL_RATES = 0b0111  # scalar, control, audio: what an unreadable rate allows
UNBOUNDED = -1


def strip(source):
    """Removes comments, empties strings and character literals; keeps symbols."""
    out = []
    i, n = 0, len(source)
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            j = source.find("\n", i)
            i = n if j < 0 else j
        elif source.startswith("/*", i):
            depth, i = 1, i + 2
            while i < n and depth:
                if source.startswith("/*", i):
                    depth, i = depth + 1, i + 2
                elif source.startswith("*/", i):
                    depth, i = depth - 1, i + 2
                else:
                    i += 1
        elif c == '"':
            i += 1
            while i < n and source[i] != '"':
                i += 2 if source[i] == "\\" else 1
            out.append('""')
            i += 1
        elif c == "'":
            j = i + 1
            while j < n and source[j] != "'":
                j += 2 if source[j] == "\\" else 1
            out.append(source[i : j + 1])
            i = j + 1
        elif c == "$":
            out.append("$_")
            i += 3 if i + 1 < n and source[i + 1] == "\\" else 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching(text, start, open_char="{", close_char="}"):
    """Index just past the bracket that closes the one at start."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == open_char:
            depth += 1
        elif text[i] == close_char:
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


CLASS_RE = re.compile(r"(?m)^\s*([A-Z]\w*)\s*(?:\[[^\]]*\]\s*)?(?::\s*([A-Z]\w*))?\s*\{")
METHOD_RE = re.compile(r"(\*?)\b([a-z]\w*)\s*\{")


def classes_in(text):
    """(name, superclass, body) of every top-level class definition; extensions skipped."""
    found = []
    i = 0
    while True:
        m = CLASS_RE.search(text, i)
        if not m:
            return found
        brace = m.end() - 1
        end = matching(text, brace)
        found.append((m.group(1), m.group(2) or "Object", text[brace + 1 : end - 1]))
        i = end


def methods_in(body):
    """{(is_class_method, name): method body} of the methods at the top of a class body."""
    methods = {}
    i = 0
    while True:
        m = METHOD_RE.search(body, i)
        if not m:
            return methods
        start = m.end() - 1
        # only methods at the top level of the class body
        if body[:m.start()].count("{") == body[:m.start()].count("}"):
            end = matching(body, start)
            methods[(m.group(1) == "*", m.group(2))] = body[start + 1 : end - 1]
            i = end
        else:
            i = m.end()


def split_arguments(text):
    """Splits an argument list at its top-level commas."""
    parts, depth, current = [], 0, []
    for c in text:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if c == "," and depth == 0:
            parts.append("".join(current).strip())
            current = []
        else:
            current.append(c)
    if "".join(current).strip():
        parts.append("".join(current).strip())
    return parts


def rate_of(expression, method_name):
    m = re.fullmatch(r"(?:'(\w+)'|\\(\w+))", expression.strip())
    if m and (m.group(1) or m.group(2)) in RATES:
        return 1 << RATES[m.group(1) or m.group(2)]
    if method_name in METHOD_RATES:
        return 1 << METHOD_RATES[method_name]
    return ALL_RATES


CALL_RE = re.compile(r"\b(?:this|super)\s*\.\s*(multiNew|multiNewList|new1)\s*\(")


def constructor_calls(method_name, body):
    """(rate mask, fixed argument count, whether more may follow) of each multiNew call."""
    calls = []
    for m in CALL_RE.finditer(body):
        start = m.end() - 1
        arguments = body[start + 1 : matching(body, start, "(", ")") - 1]
        if m.group(1) == "multiNewList":
            list_match = re.match(r"\s*\[", arguments)
            if not list_match:
                calls.append((ALL_RATES, 0, True))
                continue
            open_at = list_match.end() - 1
            close_at = matching(arguments, open_at, "[", "]")
            items = split_arguments(arguments[open_at + 1 : close_at - 1])
            more = arguments[close_at:].strip().startswith("++")
        else:
            items = split_arguments(arguments)
            more = False
        if not items:
            continue
        rest = items[1:]
        spread = [a for a in rest if a.startswith("*")]
        calls.append((rate_of(items[0], method_name), len(rest) - len(spread), more or bool(spread)))
    return calls


class Library:
    def __init__(self, folder):
        self.classes = {}
        for root, _, files in sorted(os.walk(folder)):
            for file in sorted(files):
                if file.endswith(".sc"):
                    with open(os.path.join(root, file), encoding="utf-8", errors="replace") as f:
                        for name, superclass, body in classes_in(strip(f.read())):
                            entry = self.classes.setdefault(name, (superclass, {}))
                            entry[1].update(methods_in(body))

    def chain(self, name):
        """The class and its ancestors below UGen, nearest first; None when not a UGen."""
        chain = []
        while name in self.classes and name != "UGen" and name not in chain:
            chain.append(name)
            name = self.classes[name][0]
        return chain if name == "UGen" else None

    def nearest(self, chain, key):
        for name in chain:
            if key in self.classes[name][1]:
                return self.classes[name][1][key]
        return None

    def wiring(self, name):
        chain = self.chain(name)
        if not chain:
            return None

        # A constructor whose nearest definition refuses to implement it (OffsetOut's *kr)
        # makes nothing, whatever its ancestors' version makes.
        refused = set()
        for cls in reversed(chain):
            for (is_class, method), body in self.classes[cls][1].items():
                if is_class:
                    if "shouldNotImplement" in body:
                        refused.add(method)
                    else:
                        refused.discard(method)

        calls = []
        for cls in chain:
            for (is_class, method), body in self.classes[cls][1].items():
                if is_class and method not in refused:
                    calls.extend(constructor_calls(method, body))
        if not calls:
            return None  # no constructor of its own: an abstract or a pseudo unit

        rates = 0
        for rate, _, _ in calls:
            rates |= rate

        init = self.nearest(chain, (False, "init"))
        leading, inputs_exact, listed = 0, True, None
        outputs = (1, 1)
        if init is not None:
            arg_match = re.match(r"\s*(?:arg\s+([^;]*);|\|([^|]*)\|)", init)
            declared = (arg_match.group(1) or arg_match.group(2)) if arg_match else ""
            named, _, rest_name = declared.partition("...")
            leading = len([a for a in split_arguments(named) if a])
            rest_name = rest_name.strip().split("=")[0].strip()
            assignment = re.search(r"\binputs\s*=\s*([^;]*)", init)
            assigned = re.sub(r"\.asArray$", "", assignment.group(1).strip()) if assignment else ""
            if assigned.startswith("[") and matching(assigned, 0, "[", "]") == len(assigned):
                listed = len(split_arguments(assigned[1:-1]))  # inputs = [a, b]: exactly these
            elif not rest_name or assigned != rest_name:
                inputs_exact = False
            produced = re.search(r"initOutputs\s*\(\s*([^,]*),", init)
            if produced:
                count = produced.group(1).strip()
                outputs = (int(count), int(count)) if count.isdigit() else (1, UNBOUNDED)
            elif "OutputProxy" in init:
                # channels = [OutputProxy(...), ...], or one made per channel in a loop
                looped = re.search(r"\b(fill|collect|do)\b", init)
                count = init.count("OutputProxy")
                outputs = (1, UNBOUNDED) if looped else (count, count)

        zero_outputs = self.nearest(chain, (False, "numOutputs"))
        if zero_outputs is not None and re.fullmatch(r"\s*\^\s*0\s*", zero_outputs):
            outputs = (0, 0)

        # A new1 of its own that builds the inputs from arrays (a label's characters, the
        # signals of a list) makes more of them than its constructors pass.
        new1 = self.nearest(chain, (True, "new1"))
        built = new1 is not None and re.search(r"\+\+|\baddAll\b|\.add\s*\(", new1)

        fixed = [count - leading for _, count, _ in calls]
        minimum = max(0, min(fixed))
        if listed is not None:
            minimum = maximum = listed
        elif not inputs_exact or built or any(more for _, _, more in calls):
            maximum = UNBOUNDED
        else:
            maximum = max(fixed)

        audio = self.audio_inputs(chain, minimum)
        return (rates, minimum, maximum, outputs[0], outputs[1]) + audio

    def fixed_arguments(self, chain):
        """What the class's *numFixedArgs answers, or None."""
        body = self.nearest(chain, (True, "numFixedArgs"))
        m = re.fullmatch(r"\s*\^\s*(\d+)\s*", body) if body is not None else None
        return int(m.group(1)) if m else None

    def audio_inputs(self, chain, minimum):
        """(leading count, mask of single inputs, first of the trailing inputs or UNBOUNDED,
        whether at every rate) of the inputs checkInputs wants at audio rate."""
        check = self.nearest(chain, (False, "checkInputs"))
        leading, mask, trailing, every_rate = 0, 0, UNBOUNDED, False
        if check is None:
            return leading, mask, trailing, every_rate

        n_inputs = re.search(r"checkNInputs\s*\(\s*(\d+)\s*\)", check)
        if n_inputs:
            leading = int(n_inputs.group(1))
        elif "checkSameRateAsFirstInput" in check:
            leading = 1
        leading = min(leading, minimum)

        audio = r"(?:'audio'|\\audio)"
        not_audio = r"\.rate\s*!==?\s*" + audio
        # for(first, inputs.size - 1, { arg i; if (inputs.at(i).rate != 'audio' ...
        for m in re.finditer(r"\bfor\s*\(\s*([^,]+?)\s*,\s*inputs\.size\s*-\s*1\s*,\s*\{\s*arg\s+(\w+)\s*;"
                             r"[^}]*?inputs\.at\s*\(\s*\2\s*\)" + not_audio, check):
            first = m.group(1)
            if first == "this.class.numFixedArgs":
                first = self.fixed_arguments(chain)
            elif first.isdigit():
                first = int(first)
            else:
                first = None
            if first is not None:
                trailing = first if trailing == UNBOUNDED else min(trailing, first)
        # inputs[first..].any { |x| x.rate != 'audio' }
        for m in re.finditer(r"\binputs\s*\[\s*(\d+)\s*\.\.\s*\]\s*\.\s*any\s*\{\s*\|\s*(\w+)\s*\|\s*\2"
                             + not_audio, check):
            first = int(m.group(1))
            trailing = first if trailing == UNBOUNDED else min(trailing, first)
        # inputs.at(i).rate != 'audio' for one input
        singles = [int(m.group(1)) for m in re.finditer(r"\binputs\s*\.\s*at\s*\(\s*(\d+)\s*\)" + not_audio, check)]
        for index in singles:
            if index < 32:
                mask |= 1 << index
        # Checked whatever the unit's own rate unless only under an audio-rate test.
        if singles and not re.search(r"\brate\s*===?\s*" + audio, check):
            every_rate = True
        return leading, mask, trailing, every_rate


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    library = Library(sys.argv[1])
    lines = []
    for name in sorted(library.classes):
        wiring = library.wiring(name)
        if wiring:
            lines.append('{ "%s", 0x%x, %d, %d, %d, %d, %d, Rule::none, 0x%x, %d, %s },'
                         % ((name,) + wiring[:-1] + ("true" if wiring[-1] else "false",)))
    text = "// Written by cmake/generateUnitWiring.py from the server's class library; do not edit.\n"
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
