#!/usr/bin/env bash
# Runs the host's unit tests and the export app tests again as an ordinary user. Root ignores
# permission bits, so faults that only an ordinary user meets stay hidden in a run as root.
#
# The user (nobody) may not be able to read the checkout, so what the tests need is copied to a
# fresh folder under /tmp that it can read, with a home and a temporary folder of its own; the
# folder is removed afterwards. Run by `make test` after the build (BUILD names the build folder).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

if [ "$(id -u)" -ne 0 ]; then
  echo "test-unprivileged: skipped: the tests already ran as the unprivileged user $(id -un)"
  exit 0
fi

user=nobody
group="$(id -gn "$user")"
stage="$(mktemp -d /tmp/vantrel-unprivileged-XXXXXX)"
# The app's helper processes may still write their caches for a moment after a test has ended.
cleanup() {
  for _ in $(seq 50); do
    rm -rf "$stage" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "test-unprivileged: could not remove $stage" >&2
}
trap cleanup EXIT

mkdir -p "$stage/build/host/tests" "$stage/src" "$stage/tests"
cp "$build/host/tests/vantrel_tests" "$build/host/tests/vantrel_loopback_tests" "$stage/build/host/tests/"
cp "$build/vantrel-automation" "$stage/build/"
cp -r "$build/vantrel-extensions" "$stage/build/"
cp -r "$root/src/." "$stage/src/"  # the embedded files, which the asset test compares with
cp -r "$root/tests/app" "$stage/tests/"
cp -r "$root/node_modules" "$root/package.json" "$stage/"
chmod -R a+rX "$stage"
install -d -o "$user" -g "$group" -m 700 "$stage/home" "$stage/tmp"
# Xvfb started by an ordinary user cannot make the shared socket folder itself.
[ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix

as_user() {
  (cd "$stage" && setpriv --reuid="$user" --regid="$group" --clear-groups \
    env -i PATH="$PATH" LANG=C.UTF-8 HOME="$stage/home" TMPDIR="$stage/tmp" \
    XDG_RUNTIME_DIR="$stage/tmp" VANTREL_SOURCE_DIR="$stage" VANTREL_BUILD_DIR="$stage/build" "$@")
}

echo "test-unprivileged: as $(id -un "$user") (uid $(id -u "$user")) in $stage"
status=0
for t in vantrel_tests vantrel_loopback_tests; do
  echo "test-unprivileged: $t"
  as_user timeout 900 "build/host/tests/$t" --gtest_brief=1 || status=1
done
echo "test-unprivileged: tests/app/export.test.js"
as_user timeout 900 xvfb-run -a -s "-screen 0 1920x1200x24" \
  node --test --test-concurrency=1 tests/app/export.test.js || status=1

if [ "$status" -ne 0 ]; then echo "test-unprivileged: failed" >&2; fi
exit "$status"
