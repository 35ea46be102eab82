#!/usr/bin/env bash
# install_layout_test.sh BUILD_DIR PREFIX FILE...: installs the build into a
# fresh PREFIX and checks that exactly the named program files are there,
# each executable.
set -euo pipefail
build=$1 prefix=$2
shift 2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
expected=$(printf '%s\n' "$@" | sort)
found=$(cd "$prefix" && find . -mindepth 1 -printf '%P\n' | sort)
if [ "$found" != "$expected" ]; then
  printf 'installed:\n%s\nexpected:\n%s\n' "$found" "$expected" >&2
  exit 1
fi
for f in "$@"; do
  [ -x "$prefix/$f" ] || { echo "$f is not executable" >&2; exit 1; }
done
echo "installed: $*"
