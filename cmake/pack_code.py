"""Compiles one launcher source with its functions packed: runs the compiler to assembly,
gives each function's own section (.text$NAME, from -ffunction-sections) an alignment of
one byte unless the compiler asks for more inside it, and assembles the result.

The assembler rounds every section of a PE object up to its alignment, by default 16
bytes for code, which with a section per function costs about 8 bytes a function; the
launcher's code needs no alignment for functions built for size, and the functions built
for speed keep theirs, since they ask for it (.p2align) within their sections.

Used as the compiler launcher of the launcher's sources: pack_code.py COMPILER
ARGS... where ARGS hold "-c" and "-o OBJECT"."""
import os
import re
import subprocess
import sys

# A code section named by the compiler, with no alignment among its flags.
CODE_SECTION = re.compile(r'^(\t\.section\t\.text\$[^,]+,")x"$', re.MULTILINE)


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
        text = CODE_SECTION.sub(r'\1x0"', source.read())
    with open(assembly, "w", encoding="utf-8") as source:
        source.write(text)
    status = subprocess.call([command[0], "-c", "-o", output, assembly])
    if status == 0:
        os.remove(assembly)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
