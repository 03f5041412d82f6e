#!/usr/bin/env bash
# Checks the C++ under LINT_PATHS (folders or files; default host/ and bench/) with clang-format
# (layout, .clang-format) and clang-tidy (faults, .clang-tidy), reading the build's compile
# commands. Fails on any finding. FIX=1 reformats the files instead of checking their layout.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${BUILD:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
read -r -a paths <<< "${LINT_PATHS:-host bench}"

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- "${paths[@]}" | grep -E '\.(cpp|h)$' || true)
if [ ${#files[@]} -eq 0 ]; then
  echo "lint: no C++ files under ${paths[*]}" >&2
  exit 1
fi

if [ "${FIX:-0}" = 1 ]; then
  clang-format -i "${files[@]}"
  echo "lint: reformatted (${#files[@]} C++ files)"
  exit 0
fi

status=0
clang-format --dry-run -Werror "${files[@]}" || status=1

[ -f "$build/compile_commands.json" ] || cmake -S . -B "$build" >/dev/null
# Sources the build compiles go through its compile commands; the others (the fuzz target, which
# has a clang build of its own) get the same language and include path by hand.
mapfile -t in_build < <(python3 - "$build/compile_commands.json" <<'PY'
import json, sys
for entry in json.load(open(sys.argv[1])):
    print(entry["file"])
PY
)
declare -A built
for f in "${in_build[@]}"; do built["$f"]=1; done
listed=() loose=()
for f in "${files[@]}"; do
  [[ "$f" == *.cpp ]] || continue
  if [ -n "${built[$root/$f]:-}" ]; then listed+=("$root/$f"); else loose+=("$f"); fi
done
# Headers are checked where the listed sources include them, when they lie under LINT_PATHS.
header_filter="^$root/($(printf '%s|' "${paths[@]}" | sed 's/[.[\*^$+?(){}]/\\&/g; s/|$//'))"
if [ ${#listed[@]} -gt 0 ]; then
  regex="$(printf '^%s$|' "${listed[@]}" | sed 's/[.+]/\\&/g; s/|$//')"
  run-clang-tidy -quiet -p "$build" -header-filter "$header_filter" "$regex" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$build/clang-tidy.log" ||
    { grep -E -A4 'error:' "$build/clang-tidy.log" | grep -v '^clang-tidy' >&2 || cat "$build/clang-tidy.log" >&2; status=1; }
fi
for f in "${loose[@]}"; do
  out="$(clang-tidy -quiet -header-filter "$header_filter" "$f" -- -std=c++20 -I host/src 2>&1)" ||
    { echo "$out" | grep -v 'warnings generated' >&2; status=1; }
done

if [ "$status" -ne 0 ]; then
  echo "lint: findings above (FIX=1 $0 reformats; a clang-tidy finding needs a fix in the code)" >&2
  exit 1
fi
echo "lint: clean (${#files[@]} C++ files)"
