#!/usr/bin/env bash
# Fails when a file under host/src includes a project header from a layer above its own, or from
# another folder of the same layer. Layers from the bottom up; a folder's rank is its line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/host/src"

declare -A rank=(
  [base]=0                # what everything uses; includes nothing of the project
  [app]=1 [commands]=1    # the application's rules; the commands the page calls
  [media]=2               # the media scheme's rules
  [protocol]=3            # page and window calls, the shell as start-up sees it
  [shell]=4               # GTK and WebKitGTK glue, the web-process extension
  [.]=5                   # start-up and main
)

status=0
while IFS= read -r -d '' file; do
  dir="${file#./}"
  own="${dir%%/*}"
  [ "$own" = "$dir" ] && own=.
  [ -n "${rank[$own]:-}" ] || { echo "lint-includes: $dir: folder '$own' has no layer (add it to $0)" >&2; status=1; continue; }
  while IFS=: read -r line target; do
    to="${target%%/*}"
    [ "$to" = "$target" ] && to=.
    [ -n "${rank[$to]:-}" ] || continue  # not a project header
    if [ "$to" != "$own" ] && [ "${rank[$to]}" -ge "${rank[$own]}" ]; then
      echo "host/src/$dir:$line: includes \"$target\": $to/ is not below $own/" >&2
      status=1
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/' || true)
done < <(find . -type f \( -name '*.cpp' -o -name '*.h' \) -print0)

if [ "$status" -ne 0 ]; then
  echo "lint-includes: includes above point up or sideways between layers (see HACKING.md)" >&2
  exit 1
fi
echo "lint-includes: every include points down"
