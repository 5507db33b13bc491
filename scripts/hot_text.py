#!/usr/bin/env python3
"""Writes cmake/hot_text.ld: the functions a whole run of the introduction executes, placed
together at the start of the program's code.

A static start maps its code through the kernel's fault-around, a window of pages at a time;
with the run's functions scattered over the archive's order, nearly every window of the
program's own code is mapped, and each mapped page costs the exec and the exit. Together they
fit in one or two windows.

  scripts/hot_text.py BUILD_DIR     (a build with -ffunction-sections and symbols: TOKOS_STATIC
                                     ON, TOKOS_STRIP OFF)

The run is the bench's: an 80 x 25 pseudo-terminal with Enter typed ahead, in an empty folder,
under valgrind's callgrind. A function renamed since is only left where it was: the list needs
no update for the program to stay correct."""
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import sys
import tempfile
import termios


def run_under_callgrind(program, out):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.write(master, b"\r")
    folder = tempfile.mkdtemp()
    pid = os.fork()
    if pid == 0:
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        null = os.open(os.devnull, os.O_RDWR)
        for stream in (0, 1, 2):
            os.dup2(null, stream)
        os.chdir(folder)
        os.execvp("valgrind", ["valgrind", "--tool=callgrind", "--demangle=no",
                               "--compress-strings=no", "--callgrind-out-file=" + out, program])
    os.close(slave)
    while True:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                os.read(master, 8192)
            except OSError:
                pass
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            break
    os.close(master)
    os.rmdir(folder)


def main():
    build = sys.argv[1]
    program = os.path.join(build, "bin", "tokos-intro")
    out = tempfile.mktemp(suffix=".callgrind")
    run_under_callgrind(program, out)
    with open(out) as profile:
        ran = {line[3:].strip() for line in profile if line.startswith("fn=")}
    os.unlink(out)
    ran = {re.sub(r"^\(\d+\) ", "", name) for name in ran}
    symbols = subprocess.run(["nm", program], capture_output=True, text=True, check=True).stdout
    defined = {line.split()[-1] for line in symbols.splitlines() if len(line.split()) == 3}
    names = sorted(ran & defined)
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "cmake", "hot_text.ld"), "w") as script:
        script.write("/* Made by scripts/hot_text.py: the functions a whole run of the introduction\n"
                     "   executes, together at the start of the code (see there why). */\n")
        script.write("SECTIONS\n{\n  .text.hot_run :\n  {\n")
        for name in names:
            script.write("    *(.text.%s)\n" % name)
        script.write("  }\n}\nINSERT BEFORE .text;\n")


if __name__ == "__main__":
    main()
