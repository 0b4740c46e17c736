#!/usr/bin/env python3
"""Static analysis of the firmware sources as the firmware build compiles them.

    python3 tools/analysis/analyse.py [--build DIR] clang-tidy|cppcheck|suppressions

DIR is a configured firmware tree (default build/host/firmware, the one the
host tree builds; build/firmware works too). Its compile commands are cut down
to the firmware sources (not generated files either), each translation unit
once, and rewritten for clang; the tools run in parallel. README.md's static
analysis section says what they check and how a reviewed finding is
suppressed in place.
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NOT_FIRMWARE = ("tests/", "tools/", "build/")
SOURCE_SUFFIXES = (".c", ".cpp")
# GCC options clang does not take, or that only matter to the compiler's own
# outputs (stack usage, call graph, dependency files).
GCC_ONLY = {"-fno-tree-loop-distribute-patterns", "-fstack-usage", "-fcallgraph-info=su", "-MD"}
WITH_VALUE = {"-o", "-MT", "-MF"}
FINDING = re.compile(r"^(\S.*?):(\d+):(\d+): (warning|error): ")
NOLINT = re.compile(r"NOLINT(NEXTLINE|BEGIN|END)?\b(\(([^)]*)\))?(.*)")
CPPCHECK_SUPPRESS = re.compile(r"cppcheck-suppress(-begin|-end|-file)?(?:\s+(\S+))?(.*)")


def firmware_file(path):
    rel = os.path.relpath(path, SOURCE_DIR)
    return not rel.startswith("..") and not rel.startswith(NOT_FIRMWARE) and rel.endswith(SOURCE_SUFFIXES)


def newlib_include(cross_compiler):
    """The C library's header folder, where the cross compiler finds it."""
    out = subprocess.run([cross_compiler, "-xc", "-E", "-v", "-"], input="", capture_output=True, text=True).stderr
    dirs = [line.strip() for line in out.splitlines() if line.startswith(" /")]
    for d in dirs:
        if os.path.exists(os.path.join(d, "string.h")) and "/gcc/" not in os.path.normpath(d):
            return os.path.normpath(d)
    sys.exit(f"analyse: no C library headers found by {cross_compiler}")


def compile_db(build, out_dir):
    """Writes out_dir/compile_commands.json; returns its entries."""
    path = os.path.join(build, "compile_commands.json")
    if not os.path.exists(path):
        sys.exit(f"analyse: {path} missing; configure and build the firmware tree first")
    entries, seen, libc = [], set(), None
    for e in json.load(open(path)):
        src = os.path.normpath(os.path.join(e["directory"], e["file"]))
        if src in seen or not firmware_file(src):
            continue
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        # Variants the cross-checks and benchmarks build come after the
        # deliverables' own; the first is the one an image carries.
        seen.add(src)
        cxx = args[0].endswith("++")
        libc = libc or newlib_include(args[0])
        cmd = ["clang++" if cxx else "clang", "--target=arm-none-eabi", "-isystem", libc,
               "-Wno-unused-command-line-argument"]
        skip = False
        for a in args[1:]:
            if skip:
                skip = False
            elif a in WITH_VALUE:
                skip = True
            elif a not in GCC_ONLY and a != "-Werror" and a != src and a != e["file"]:
                cmd.append(a)
        cmd.append(src)
        entries.append({"directory": e["directory"], "file": src, "arguments": cmd})
    if not entries:
        sys.exit(f"analyse: no firmware sources in {path}")
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "compile_commands.json"), "w") as f:
        json.dump(entries, f, indent=1)
    return entries


def findings(text):
    """Each diagnostic with its snippet and notes, keyed by its first line."""
    blocks, current = {}, None
    for line in text.splitlines():
        if FINDING.match(line):
            current = line if line not in blocks else None
            if current:
                blocks[current] = [line]
        elif current and not line.endswith(" generated.") and not line.startswith("Suppressed "):
            blocks[current].append(line)
    return blocks


def report(tool, blocks, failed_runs):
    for lines in blocks.values():
        print("\n".join(lines).replace(SOURCE_DIR + "/", ""))
    for text in failed_runs:
        print(text)
    if blocks or failed_runs:
        print(f"{tool}: {len(blocks)} finding(s); suppress a reviewed one in place with its reason")
        return 1
    print(f"{tool}: no findings")
    return 0


def clang_tidy(entries, db_dir, jobs):
    def run(entry):
        p = subprocess.run(["clang-tidy", "-p", db_dir, "--quiet", f"--config-file={SOURCE_DIR}/.clang-tidy",
                            entry["file"]], capture_output=True, text=True)
        return p.returncode, p.stdout + p.stderr

    blocks, failed = {}, []
    with ThreadPoolExecutor(jobs) as pool:
        for code, text in pool.map(run, entries):
            found = findings(text)
            for k, v in found.items():
                blocks.setdefault(k, v)
            if code != 0 and not found:
                failed.append(text)
    return report("clang-tidy", blocks, failed)


def cppcheck(db_dir, jobs):
    cache = os.path.join(db_dir, "cache")
    os.makedirs(cache, exist_ok=True)
    p = subprocess.run(
        ["cppcheck", f"--project={db_dir}/compile_commands.json", f"-j{jobs}", f"--cppcheck-build-dir={cache}",
         # The images' CPUs: 32-bit int, long and pointers.
         "--platform=unix32", "--enable=warning,style,performance,portability", "--inline-suppr", "--quiet",
         "--suppress=missingIncludeSystem",
         # The freestanding images have no standard algorithms to call.
         "--suppress=useStlAlgorithm",
         "--template={file}:{line}:{column}: warning: {message} [{id}]\n{code}"],
        capture_output=True, text=True, cwd=SOURCE_DIR)
    blocks = findings(p.stderr)
    failed = [p.stdout + p.stderr] if p.returncode != 0 and not blocks else []
    return report("cppcheck", blocks, failed)


def suppressions():
    """Every in-place suppression names its check and gives a reason."""
    # Walks the tree rather than asking git, so that a source tree without
    # git (or without git installed) is still checked, never passed empty.
    files = []
    for top, dirs, names in os.walk(SOURCE_DIR):
        rel_top = os.path.relpath(top, SOURCE_DIR)
        dirs[:] = sorted(d for d in dirs
                         if not d.startswith(".") and not (os.path.normpath(os.path.join(rel_top, d)) + "/").startswith(NOT_FIRMWARE))
        files += [os.path.normpath(os.path.join(rel_top, n)) for n in sorted(names) if n.endswith((".c", ".h", ".cpp"))]
    bad = []
    for rel in files:
        for n, line in enumerate(open(os.path.join(SOURCE_DIR, rel), encoding="utf-8"), 1):
            for m in NOLINT.finditer(line):
                if m.group(1) != "END" and (not m.group(3) or not m.group(4).lstrip(": ").strip()):
                    bad.append(f"{rel}:{n}: NOLINT without a check and a reason")
            m = CPPCHECK_SUPPRESS.search(line)
            if m and m.group(1) != "-end" and (not m.group(2) or not m.group(3).lstrip(" ;").strip()):
                bad.append(f"{rel}:{n}: cppcheck-suppress without an id and a reason")
    print("\n".join(bad) if bad else "suppressions: each names its check and gives a reason")
    return 1 if bad else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("tool", choices=["clang-tidy", "cppcheck", "suppressions"])
    ap.add_argument("--build", default=os.path.join(SOURCE_DIR, "build/host/firmware"))
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    a = ap.parse_args()
    if a.tool == "suppressions":
        return suppressions()
    db_dir = os.path.join(os.path.abspath(a.build), "analysis", a.tool)
    entries = compile_db(os.path.abspath(a.build), db_dir)
    return clang_tidy(entries, db_dir, a.jobs) if a.tool == "clang-tidy" else cppcheck(db_dir, a.jobs)


if __name__ == "__main__":
    sys.exit(main())
