"""Compiles one launcher source with its code and strings packed: runs the compiler to
assembly, gives each function's own section (.text$NAME, from -ffunction-sections) an
alignment of one byte unless the compiler asks for more inside it, puts each string literal
into a section of its own that the linker keeps once for all units, and assembles the result.

The assembler rounds every section of a PE object up to its alignment, by default 16
bytes for code, which with a section per function costs about 8 bytes a function; the
launcher's code needs no alignment for functions built for size, and the functions built
for speed keep theirs, since they ask for it (.p2align) within their sections.

Each unit carries its own copy of its string literals, and the C++ library's inline
functions name themselves in their checks ("basic_string::append"), which puts the same few
strings into most units. A literal's section is named by a digest of its text and holds one
global symbol of that name, so the linker keeps the first of the same name and every unit's
references go to it (as it does for an inline variable).

Used as the compiler launcher of the launcher's sources: pack_code.py COMPILER
ARGS... where ARGS hold "-c" and "-o OBJECT"."""
import hashlib
import os
import re
import subprocess
import sys

# A code section named by the compiler, with no alignment among its flags.
CODE_SECTION = re.compile(r'^(\t\.section\t\.text\$[^,]+,")x"$', re.MULTILINE)
# The section the compiler puts a unit's string literals into, and a literal's lines.
LITERAL_SECTION = '\t.section .rdata,"dr"'
LITERAL_LABEL = re.compile(r"^\.LC\d+:$")
LITERAL_REFERENCE = re.compile(r"(?<![\w.$])\.LC\d+(?!\d)")
DATA_DIRECTIVE = re.compile(r"^\t\.(byte|word|value|short|long|quad|space|zero|ascii|string)\b")


def shared_literals(text):
    """Moves each string literal of the unit's read-only data into a section of its own, named
    by its text, and its references to that section's symbol."""
    lines = text.split("\n")
    out = []
    names = {}
    section = None
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("\t.section") or line in ("\t.text", "\t.data", "\t.bss"):
            section = line
        align = []
        j = i
        if section == LITERAL_SECTION and line.startswith("\t.align ") and j + 1 < len(lines):
            align = [line]
            j += 1
        if section == LITERAL_SECTION and LITERAL_LABEL.match(lines[j]):
            k = j + 1
            while k < len(lines) and lines[k].startswith('\t.ascii "'):
                k += 1
            # A literal ends where its text does; more data after it would be one object.
            if k > j + 1 and not DATA_DIRECTIVE.match(lines[k] if k < len(lines) else ""):
                body = lines[j + 1:k]
                digest = hashlib.md5("\n".join(align + body).encode("utf-8")).hexdigest()
                name = "__literal_" + digest
                names[lines[j][:-1]] = name
                out += ['\t.section\t.rdata$%s,"dr0"' % name, "\t.linkonce discard"] + align
                out += ["\t.globl\t" + name, name + ":"] + body + [LITERAL_SECTION]
                i = k
                continue
        out.append(line)
        i += 1
    return LITERAL_REFERENCE.sub(lambda m: names.get(m.group(0), m.group(0)), "\n".join(out))


def main(argv):
    command = argv[1:]
    if "-c" not in command or "-o" not in command:
        return subprocess.call(command)
    output = command[command.index("-o") + 1]
    assembly = output + ".s"
    command = ["-S" if arg == "-c" else arg for arg in command]
    command[command.index("-o") + 1] = assembly
    status = subprocess.call(command)
    if status != 0:
        return status
    with open(assembly, encoding="utf-8") as source:
        text = shared_literals(CODE_SECTION.sub(r'\1x0"', source.read()))
    with open(assembly, "w", encoding="utf-8") as source:
        source.write(text)
    status = subprocess.call([command[0], "-c", "-o", output, assembly])
    if status == 0:
        os.remove(assembly)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
