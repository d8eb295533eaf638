#!/usr/bin/env bash
# Compiles every source of app/ and tests/ alone (-fsyntax-only, in parallel),
# so that a source leaning on what its unity-batch neighbours include is found
# before a new file shifts the batches. Exits non-zero when one fails.
#
# It configures its own build folder (NORVASH_CHECK_BUILD_DIR, default
# build/check-includes) with one source per unit, runs the code generators
# (moc) there and takes each source's flags from the compile commands.
# NORVASH_JOBS sets the parallel compiles (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${NORVASH_CHECK_BUILD_DIR:-build/check-includes}
jobs=${NORVASH_JOBS:-$(nproc)}

scripts/setup.sh >/dev/null
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVASH_SANITIZE=OFF \
  -DNORVASH_BUILD_TESTS=ON -DNORVASH_UNITY_BATCH=1 -DNORVASH_TEST_UNITY_BATCH=1 \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# The moc outputs some sources include: only the code generator's own steps
# run, never the builds of the targets they belong to.
ninja -C "$build" -t commands all | grep -F 'cmake_autogen' | sort -u \
  | xargs -P "$jobs" -I{} sh -c '{} >/dev/null'

python3 - "$build" "$jobs" <<'PY'
import json, os, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

build, jobs = sys.argv[1], int(sys.argv[2])
root = os.getcwd()
entries = json.load(open(os.path.join(build, "compile_commands.json")))
wanted = []
seen = set()
for entry in entries:
    source = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if not source.startswith(("app/", "tests/")) or source in seen:
        continue
    seen.add(source)
    args = entry.get("arguments") or shlex.split(entry["command"])
    kept = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD"):
            continue
        kept.append(arg)
    wanted.append((source, entry["directory"], kept + ["-fsyntax-only"]))

def check(item):
    source, directory, args = item
    result = subprocess.run(args, cwd=directory, capture_output=True, text=True)
    return source, result.returncode, result.stderr

failed = []
with ThreadPoolExecutor(max_workers=jobs) as pool:
    for source, code, errors in pool.map(check, wanted):
        if code != 0:
            failed.append(source)
            sys.stderr.write(f"--- {source}\n{errors}\n")
print(f"{len(wanted)} sources compiled alone, {len(failed)} failed")
for source in failed:
    print(f"  {source}")
sys.exit(1 if failed else 0)
PY
