#!/usr/bin/env bash
# Fuzzes the media server's Range rules and path decoding (and the paths' text form) with
# libFuzzer (clang, not the main g++ build). Runs for FUZZ_SECONDS (default 60); fails on any
# crash or broken invariant.
# The corpus grows in $BUILD/fuzz/corpus across runs; crash inputs land in $BUILD/fuzz/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${BUILD:-build}"
case "$out" in /*) ;; *) out="$root/$out" ;; esac
out="$out/fuzz"
seconds="${FUZZ_SECONDS:-60}"
mkdir -p "$out/corpus"

bin="$out/media_fuzz"
srcs=("$root/host/fuzz/media_fuzz.cpp" "$root/host/src/media/media.cpp" "$root/host/src/media/media.h" "$root/host/src/base/http.h"
      "$root/host/src/base/path_text.cpp" "$root/host/src/base/path_text.h"
      "$root/host/src/base/sys.cpp" "$root/host/src/base/sys.h"
      "$root/host/src/commands/task_pool.cpp" "$root/host/src/commands/task_pool.h"
      "$root/host/src/base/reply.cpp" "$root/host/src/base/reply.h")
stale=0
[ -x "$bin" ] || stale=1
for s in "${srcs[@]}"; do [ "$s" -nt "$bin" ] && stale=1; done
if [ "$stale" -eq 1 ]; then
  echo "fuzz: building $bin"
  clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I "$root/host/src" \
    "$root/host/fuzz/media_fuzz.cpp" "$root/host/src/media/media.cpp" "$root/host/src/base/path_text.cpp" \
    "$root/host/src/base/sys.cpp" "$root/host/src/commands/task_pool.cpp" "$root/host/src/base/reply.cpp" \
    -o "$bin.tmp" -lpthread
  mv "$bin.tmp" "$bin"
fi

echo "fuzz: media_fuzz for ${seconds}s (corpus $out/corpus)"
cd "$out"
# New finds go to the first folder; the checked-in seeds are only read.
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
ASAN_OPTIONS=detect_leaks=1 \
  "$bin" -max_total_time="$seconds" -max_len=512 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -dict="$root/host/fuzz/media.dict" -artifact_prefix="$out/" \
    "$out/corpus" "$root/host/fuzz/seeds" 2>"$out/last-run.log" && status=0 || status=$?
if [ "$status" -ne 0 ]; then
  grep -aE -A30 'invariant broken|ERROR: |runtime error' "$out/last-run.log" | head -n 60 >&2
  echo "fuzz: media_fuzz failed (status $status); full log: $out/last-run.log; crash inputs: $out/crash-*" >&2
  exit 1
fi
grep -aE "^Done|^stat::(average_exec_per_sec|new_units_added)" "$out/last-run.log" || true
echo "fuzz: media_fuzz ok"
