#!/usr/bin/env python3
"""Puts single faults into the sources, one at a time, and runs the whole suite against each.

The faults are listed in a data file (scripts/mutants.txt by default):

    == src/console/text_screen.cpp | the tab stop one column late
    - const int stop = cursor_.column + 8 - ((cursor_.column - 1) % 8);
    + const int stop = cursor_.column + 9 - ((cursor_.column - 1) % 8);

The "-" lines are the text as it stands (which must occur exactly once in the file), the "+"
lines what replaces it; a lone "+" drops the text. A line "~ equivalent: why" marks a fault that
changes nothing anyone could observe: it is still run, and counted apart. "~ survives: why" says
why a fault that is no equivalent has no test (a race, a time): it still counts as survived.

Nothing is changed in the working tree: the tracked and new files are copied into
build/mutate/tree, built there with the ci preset, and each fault is put into that copy, built
incrementally, tested with ctest and taken out again. A fault is caught when a test fails (or
times out) or a step of the build that runs the programs just built fails, survives when every
test passes, and does not count when it does not compile or link.
"""

import argparse
import dataclasses
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


@dataclasses.dataclass
class Mutant:
    number: int
    file: str
    what: str
    original: str
    replacement: str
    equivalent: str = ""
    survives: str = ""  # why no test catches it, though it is no equivalent
    line: int = 0  # in the data file


def parse(path):
    mutants = []
    current = None
    minus, plus = [], []

    def finish():
        if current is None:
            return
        if not minus:
            sys.exit(f"{path}:{current.line}: no '-' lines")
        current.original = "\n".join(minus)
        current.replacement = "\n".join(plus)
        mutants.append(current)

    for number, raw in enumerate(path.read_text().splitlines(), 1):
        if raw.startswith("== "):
            finish()
            minus, plus = [], []
            file, _, what = raw[3:].partition("|")
            current = Mutant(len(mutants) + 1, file.strip(), what.strip(), "", "", line=number)
        elif raw.startswith("-") and current is not None:
            minus.append(raw[2:] if raw.startswith("- ") else raw[1:])
        elif raw.startswith("+") and current is not None:
            if raw.strip() != "+":
                plus.append(raw[2:] if raw.startswith("+ ") else raw[1:])
        elif raw.startswith("~ equivalent:") and current is not None:
            current.equivalent = raw.partition(":")[2].strip()
        elif raw.startswith("~ survives:") and current is not None:
            current.survives = raw.partition(":")[2].strip()
        elif raw.strip() == "" or raw.startswith("#"):
            continue
        else:
            sys.exit(f"{path}:{number}: not understood: {raw!r}")
    finish()
    return mutants


def source_files(root):
    listed = subprocess.run(
        ["git", "ls-files", "-co", "--exclude-standard", "-z"],
        cwd=root, check=True, capture_output=True).stdout.decode().split("\0")
    return [name for name in listed if name and (root / name).is_file()]


def sync_copy(source_root, tree):
    """Copies what changed since the last run, so that the copy's build stays incremental."""
    wanted = set(source_files(source_root))
    for name in wanted:
        source, target = source_root / name, tree / name
        data = source.read_bytes()
        if not target.exists() or target.read_bytes() != data:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
            shutil.copymode(source, target)
    for path in tree.rglob("*"):
        relative = path.relative_to(tree).as_posix()
        if relative.startswith("build") or not path.is_file():
            continue
        if relative not in wanted:
            path.unlink()


def exported(revision, into):
    """The tree of a commit, as git archive gives it, in a folder of its own."""
    shutil.rmtree(into, ignore_errors=True)
    into.mkdir(parents=True)
    archive = subprocess.run(["git", "archive", revision], cwd=ROOT, check=True,
                             capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", str(into)], input=archive, check=True)
    subprocess.run(["git", "init", "-q"], cwd=into, check=True)
    subprocess.run(["git", "add", "-A"], cwd=into, check=True)
    return into


def end_what_is_left(tree):
    """Ends every process still running a program built in `tree`: a fault can leave one that
    never ends (a guardian holding both ends of its pipe), which no test would ever reap."""
    inside = os.path.realpath(tree) + os.sep
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if os.readlink(entry / "exe").startswith(inside):
                os.kill(int(entry.name), signal.SIGKILL)
        except OSError:
            pass  # gone meanwhile, or not ours to look at


def run(command, tree, log, timeout=None):
    with open(log, "w") as out:
        try:
            return subprocess.run(command, cwd=tree, stdout=out, stderr=subprocess.STDOUT,
                                  timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return -1
        finally:
            end_what_is_left(tree)


def failed_tests(tree):
    failed = tree / "build" / "Testing" / "Temporary" / "LastTestsFailed.log"
    if not failed.exists():
        return []
    return [line.partition(":")[2].strip() for line in failed.read_text().splitlines() if line]


def build_failure(log):
    """What failed in a build: none when it was the compiler or the linker (the fault does not
    build), else the step that ran a program just built, which then caught the fault."""
    failed = [line[len("FAILED: "):].split()[0] for line in log.read_text().splitlines()
              if line.startswith("FAILED: ")]
    for target in failed:
        if not (target.endswith((".o", ".a", ".so")) or target.startswith("bin/")):
            return f"the build: {target}"
    return None


# The check that every fault of the list finds its text fails in a tree with a fault put in, by
# design: it says nothing of whether the suite catches the fault, so it is never run here.
OWN_CHECK = "^MutationList$"


def ctest_command(args):
    command = ["ctest", "--preset", "ci", f"-j{args.jobs}", "--timeout", str(args.timeout)]
    command += ["-E", f"{OWN_CHECK}|{args.exclude}" if args.exclude else OWN_CHECK]
    if args.tests:
        command += ["-R", args.tests]
    return command


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mutants", type=pathlib.Path, default=ROOT / "scripts" / "mutants.txt")
    parser.add_argument("--only", default="", help="run the faults whose file contains this")
    parser.add_argument("--numbers", default="", help="run these faults, e.g. 3,7-9")
    parser.add_argument("--exclude", default="", help="a ctest -E pattern of tests to leave out")
    parser.add_argument("--tests", default="",
                        help="a ctest -R pattern: only these tests, for a quick look (the "
                             "figures then say nothing of the suite)")
    parser.add_argument("--work", type=pathlib.Path, default=ROOT / "build" / "mutate",
                        help="where the copy, its build and the logs go")
    parser.add_argument("--jobs", type=int, default=12)
    parser.add_argument("--timeout", type=int, default=120, help="seconds per test")
    parser.add_argument("--source", default="",
                        help="the sources and tests of this commit instead of the working tree "
                             "(to measure the suite as it was); a fault whose text is not there "
                             "is left out")
    parser.add_argument("--list", action="store_true", help="check and list the faults only")
    args = parser.parse_args()

    mutants = parse(args.mutants)
    if args.only:
        mutants = [m for m in mutants if args.only in m.file]
    if args.numbers:
        chosen = set()
        for part in args.numbers.split(","):
            low, _, high = part.partition("-")
            chosen.update(range(int(low), int(high or low) + 1))
        mutants = [m for m in mutants if m.number in chosen]

    work = args.work.resolve()
    source_root = exported(args.source, work / "source") if args.source else ROOT

    # Every fault must name one place, or it is not the fault that was meant.
    problems = []
    applicable = []
    for m in mutants:
        text = (source_root / m.file).read_text() if (source_root / m.file).exists() else None
        if text is not None and text.count(m.original) == 1:
            applicable.append(m)
        elif args.source:
            print(f"#{m.number} left out: its text is not in {args.source}")
        elif text is None:
            problems.append(f"#{m.number} {m.file}: no such file")
        else:
            problems.append(f"#{m.number} {m.file}: the text stands there "
                            f"{text.count(m.original)} times, not once: {m.original!r}")
    if problems:
        sys.exit("\n".join(problems))
    mutants = applicable
    if args.list:
        for m in mutants:
            print(f"#{m.number:3} {m.file}: {m.what}" + (" (equivalent)" if m.equivalent else ""))
        print(f"{len(mutants)} faults")
        return 0

    tree = work / "tree"
    logs = work / "logs"
    tree.mkdir(parents=True, exist_ok=True)
    logs.mkdir(exist_ok=True)
    sync_copy(source_root, tree)

    print(f"building the copy in {tree} ...", flush=True)
    if (run(["cmake", "--preset", "ci"], tree, logs / "configure.log") != 0 or
            run(["cmake", "--build", "--preset", "ci"], tree, logs / "build.log") != 0):
        sys.exit(f"the unchanged copy does not build: see {logs}")
    print("running the suite on the unchanged copy ...", flush=True)
    if run(ctest_command(args), tree, logs / "baseline.log") != 0:
        sys.exit(f"the suite fails without any fault: {failed_tests(tree)}; see "
                 f"{logs / 'baseline.log'}")

    results = []
    for m in mutants:
        path = tree / m.file
        original = path.read_text()
        started = time.monotonic()
        try:
            path.write_text(original.replace(m.original, m.replacement, 1))
            build_log = logs / f"{m.number}.build.log"
            if run(["cmake", "--build", "--preset", "ci"], tree, build_log) != 0:
                step = build_failure(build_log)
                outcome, caught_by = ("caught", [step]) if step else ("build-broken", [])
            elif run(ctest_command(args), tree, logs / f"{m.number}.test.log") != 0:
                outcome, caught_by = "caught", failed_tests(tree)
                if not caught_by:
                    caught_by = ["(ctest failed without a failed test: see the log)"]
            else:
                outcome, caught_by = "survived", []
        finally:
            path.write_text(original)
        if outcome == "survived" and m.equivalent:
            outcome = "equivalent"
        seconds = time.monotonic() - started
        results.append((m, outcome, caught_by))
        shown = ", ".join(caught_by[:3]) + (f" and {len(caught_by) - 3} more"
                                           if len(caught_by) > 3 else "")
        print(f"#{m.number:3} {outcome:12} {m.file}: {m.what}"
              + (f"  [{shown}]" if shown else "") + f"  ({seconds:.0f} s)", flush=True)

    # The copy is left as the sources are.
    run(["cmake", "--build", "--preset", "ci"], tree, logs / "restore.log")

    with open(work / "results.tsv", "w") as out:
        out.write("number\tfile\tfault\toutcome\tcaught by\n")
        for m, outcome, caught_by in results:
            out.write(f"{m.number}\t{m.file}\t{m.what}\t{outcome}\t{' '.join(caught_by)}\n")

    count = {k: sum(1 for _, o, _ in results if o == k)
             for k in ("caught", "survived", "equivalent", "build-broken")}
    if count["equivalent"] != sum(1 for m, _, _ in results if m.equivalent):
        print("note: a fault marked equivalent was caught: its mark is wrong")
    counted = count["caught"] + count["survived"]
    print()
    print(f"faults {len(results)}: caught {count['caught']}, survived {count['survived']}, "
          f"equivalent {count['equivalent']}, build-broken {count['build-broken']}")
    if counted:
        print(f"caught {100.0 * count['caught'] / counted:.1f} % of the {counted} that build "
              f"and are not equivalent")
    for m, outcome, _ in results:
        if outcome == "survived":
            print(f"  survived #{m.number} {m.file}: {m.what}"
                  + (f" ({m.survives})" if m.survives else ""))
    print(f"results: {work / 'results.tsv'}, logs: {logs}")
    return 1 if count["survived"] else 0


if __name__ == "__main__":
    sys.exit(main())
