#!/usr/bin/env python3
"""Writes cmake/hot_text.ld: the code a whole run of the introduction executes, placed together
at the start of the program's code: its own functions, and the members of the C and C++
libraries that ran.

A static start maps its code through the kernel's fault-around, a window of 16 pages at a
time, and each window costs a fault of several microseconds, its pages mapped and at the exit
unmapped. With the run's code scattered over the libraries' order nearly every window of the
program is mapped: the start-up of the C library alone reaches most of them. Together they fit
in three.

  scripts/hot_text.py BUILD_DIR     (a build with -ffunction-sections, symbols and the linker's
                                     map: TOKOS_STATIC ON, TOKOS_STRIP OFF)

The run is the bench's: an 80 x 25 pseudo-terminal with Enter typed ahead, in an empty folder,
stepped through under ptrace; then the hand-over's, the same with the example next program in
the folder, stepped up to its exec. The code only the hand-over runs comes after the run's. A function renamed since is only left where it was: the list
needs no update for the program to stay correct."""
import bisect
import ctypes
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios


PTRACE_TRACEME, PTRACE_PEEKUSER, PTRACE_SINGLESTEP, PTRACE_SETOPTIONS = 0, 3, 9, 0x4200
PTRACE_O_TRACEEXEC, PTRACE_O_EXITKILL, PTRACE_EVENT_EXEC = 0x10, 0x100000, 4
RIP_OFFSET = 16 * 8  # in the registers of struct user_regs_struct


def start_on_terminal(argv, before_exec=lambda: None, module=None):
    """Starts argv on an 80 x 25 pseudo-terminal of its own with Enter typed ahead, in an empty
    folder (the bench's run), or in one holding `module` as the next program (the hand-over).
    Returns its process, the terminal's master side and the folder."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.write(master, b"\r")
    folder = tempfile.mkdtemp()
    if module:
        shutil.copy(module, os.path.join(folder, "tt_l.CHN"))
    pid = os.fork()
    if pid == 0:
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        null = os.open(os.devnull, os.O_RDWR)
        for stream in (0, 1, 2):
            os.dup2(null, stream)
        os.chdir(folder)
        before_exec()
        os.execvp(argv[0], argv)
    os.close(slave)
    return pid, master, folder


def read_what_came(master):
    while select.select([master], [], [], 0)[0]:
        try:
            os.read(master, 8192)
        except OSError:
            return


def end_on_terminal(master, folder):
    read_what_came(master)
    os.close(master)
    shutil.rmtree(folder)


def run_on_terminal(argv, module=None):
    pid, master, folder = start_on_terminal(argv, module=module)
    while os.waitpid(pid, os.WNOHANG)[0] != pid:
        select.select([master], [], [], 0.1)
        read_what_came(master)
    end_on_terminal(master, folder)


def addresses_run(program, module=None):
    """Every address of code the program executes in the bench's run, or in the hand-over up to
    the exec of the next program, stepped one instruction at a time: the processor's own run,
    with the forms of the C library it picks and the start-up it does there (valgrind's differs
    in both)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.restype = ctypes.c_long
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
    pid, master, folder = start_on_terminal(
        [program], lambda: libc.ptrace(PTRACE_TRACEME, 0, None, None), module)
    ran = set()
    os.waitpid(pid, 0)  # stopped at the exec
    libc.ptrace(PTRACE_SETOPTIONS, pid, None, PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL)
    while True:
        ran.add(libc.ptrace(PTRACE_PEEKUSER, pid, RIP_OFFSET, None) & (2**64 - 1))
        if libc.ptrace(PTRACE_SINGLESTEP, pid, None, None) != 0:
            break
        _, status = os.waitpid(pid, 0)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            break
        if status >> 16 == PTRACE_EVENT_EXEC:  # the next program: none of this one's code
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            break
        read_what_came(master)
    end_on_terminal(master, folder)
    return ran


def data_touched(program):
    """Every address of data the program reads or writes in the bench's run, under valgrind's
    lackey: the data of a run hardly depends on the processor."""
    out = tempfile.mktemp(suffix=".lackey")
    run_on_terminal(["valgrind", "--tool=lackey", "--trace-mem=yes", "--log-file=" + out, program])
    touched = set()
    with open(out) as trace:
        for line in trace:
            access = re.match(r"^ [LSM] ([0-9a-f]+),", line)
            if access:
                touched.add(int(access.group(1), 16))
    os.unlink(out)
    return touched


# The linker's map of the program: the input sections of its code and of its writable data,
# each with its address, its size, the file it came from (an archive's member as
# "lib.a(member.o)") and the output section it went to.
INPUT_SECTION = re.compile(r"^ (\.\S+|COMMON)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$")
SECTION_ONLY = re.compile(r"^ (\.\S+|COMMON)$")
PLACE = re.compile(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$")
OUTPUT_SECTION = re.compile(r"^(\.\S+)")
CODE = (".text", ".text.hot_run")
DATA = (".data", ".data.hot_run")
BSS = (".bss", ".bss.hot_run")


def input_sections(map_path):
    with open(map_path) as map_file:
        lines = map_file.read().split("Linker script and memory map", 1)[1].splitlines()
    sections = []
    output = None
    for i, line in enumerate(lines):
        heading = OUTPUT_SECTION.match(line)
        if heading:
            output = heading.group(1)
            continue
        found = INPUT_SECTION.match(line)
        if found:
            name, address, size, origin = found.groups()
        else:
            alone = SECTION_ONLY.match(line)
            place = PLACE.match(lines[i + 1]) if alone and i + 1 < len(lines) else None
            if not place:
                continue
            name, (address, size, origin) = alone.group(1), place.groups()
        if int(size, 16) > 0 and output in CODE + DATA + BSS:
            sections.append((int(address, 16), int(size, 16), name, origin, output))
    sections.sort()
    return sections


def containing(sections, addresses):
    """The input sections that hold any of `addresses`."""
    starts = [section[0] for section in sections]
    found = set()
    for address in addresses:
        at = bisect.bisect_right(starts, address) - 1
        if at >= 0 and address < starts[at] + sections[at][1]:
            found.add(sections[at])
    return found


def pattern(name, origin):
    """The linker script's name for one input section: by its archive and member where the
    library was built without a section per function, so that the member's code moves whole."""
    member = re.match(r"(?:.*/)?([^/(]+\.a)\(([^)]+)\)$", origin)
    if member:
        return "*%s:%s(%s)" % (member.group(1), member.group(2), name)
    return "*%s(%s)" % (os.path.basename(origin), name)


# The C library picks one of several forms of its string functions for the processor at start
# (an SSE2, an AVX2, an EVEX or an AVX-512 form, each in a member of its own); another processor
# than this one picks another, so every form of a function that ran goes with it, but for the
# transactional-memory ones, which hardly any processor still runs.
FORM = re.compile(r"^([^-]+)-(?:.*-)?(sse2|ssse3|sse4|avx|avx2|evex|evex512|avx512)\b")


def forms_of(chosen, sections):
    bases = {FORM.match(member).group(1) for member in chosen}
    forms = set()
    for _, _, name, origin, _ in sections:
        member = re.match(r".*/libc\.a\(([^)]+)\)$", origin)
        form = FORM.match(member.group(1)) if member else None
        if form and form.group(1) in bases and "rtm" not in member.group(1):
            forms.add(pattern(name, origin))
    return forms


# The forms last, each processor's together: a run reaches the code every processor runs and
# one group of forms, and the groups it does not reach add nothing between.
GROUPS = ("evex512", "evex", "avx512", "avx2", "avx", "sse4", "ssse3", "sse2")


def placing(line, later=frozenset()):
    member = re.match(r"\*libc\.a:([^(]+)\(", line)
    form = FORM.match(member.group(1)) if member else None
    return (GROUPS.index(form.group(2)) + 1 if form else 0, line in later, line)


def write_section(script, name, lines, where):
    script.write("SECTIONS\n{\n  %s :\n  {\n" % name)
    for line in lines:
        script.write("    %s\n" % line)
    script.write("  }\n}\nINSERT %s;\n" % where)


def hot_members(code, addresses):
    """The linker script's lines for the input sections that hold `addresses`, and the members
    of the C library among them that come in one form for each processor."""
    hot = set()
    ifunc_members = set()
    for _, _, name, origin, _ in containing(code, addresses):
        hot.add(pattern(name, origin))
        member = re.match(r".*/libc\.a\(([^)]+)\)$", origin)
        if member and FORM.match(member.group(1)):
            ifunc_members.add(member.group(1))
    return hot, ifunc_members


def main():
    build = sys.argv[1]
    program = os.path.join(build, "bin", "tokos-intro")
    sections = input_sections(os.path.join(build, "tokos-intro.map"))
    code = [section for section in sections if section[4] in CODE]
    data = [section for section in sections if section[4] not in CODE]
    hot, ifunc_members = hot_members(code, addresses_run(program))
    # The hand-over's code after the run's: a run without one maps none of it, one with it maps
    # the window or two it takes instead of a window for each piece.
    module = tempfile.mktemp(suffix=".CHN")
    subprocess.run([os.path.join(build, "bin", "tokos-mkchn"), "--standalone",
                    os.path.join(build, "bin", "tt_l"), "-o", module], check=True)
    handed_over, handed_over_forms = hot_members(code, addresses_run(program, module))
    os.unlink(module)
    handed_over -= hot
    hot |= handed_over
    hot |= forms_of(ifunc_members | handed_over_forms, code)
    written = containing(data, data_touched(program))
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "cmake", "hot_text.ld"), "w") as script:
        script.write(
            "/* Made by scripts/hot_text.py: the code a whole run of the introduction executes,\n"
            "   and after it the code of the hand-over up to the exec, together at the start of\n"
            "   the program's code, and the writable data a run touches, together at the end of\n"
            "   the initialised data and the start of the zeroed (see there why). */\n")
        write_section(script, ".text.hot_run",
                      sorted(hot, key=lambda line: placing(line, handed_over)), "BEFORE .text")
        # The data ends where the zeroed data begins: the small pieces meet there, the large
        # ones of which a run touches a part (the text space, the whole screens) furthest out.
        for output, name, where, outwards in ((DATA, ".data.hot_run", "AFTER .data", -1),
                                              (BSS, ".bss.hot_run", "BEFORE .bss", 1)):
            pieces = {(outwards * section[1], pattern(section[2], section[3]))
                      for section in written if section[4] in output}
            write_section(script, name, [line for _, line in sorted(pieces)], where)


if __name__ == "__main__":
    main()
