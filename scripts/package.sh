#!/usr/bin/env bash
# Builds the Debian package of Arbelcraft with CPack (dependencies from
# dpkg-shlibdeps) and, with --check, checks it:
#   scripts/package.sh [--check] [build-dir]
# The package lands in the build directory (arbelcraft_<version>_<arch>.deb).
# --check: installs it into a scratch root with dpkg -x, runs arbelctl --help
# from there, validates the desktop entry and the AppStream file, and runs
# lintian (errors fail; warnings are listed).
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
build="${1:-build}"

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=true
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/arbelcraft-ccache}"
export QT_QPA_PLATFORM=offscreen
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=(arbelctl kvr_sim arbel_man arbel_changelog)
if grep -q '^ARBEL_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
  targets+=(arbelcraft arbel_icons)
fi
cmake --build "$build" -j "${JOBS:-2}" --target "${targets[@]}"
rm -f "$build"/arbelcraft_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/arbelcraft_*.deb)
echo "package: $deb"
[ $check -eq 1 ] || exit 0

scratch=$(mktemp -d /tmp/arbelcraft-pkg.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
echo "== files"
dpkg-deb -c "$deb" | awk '{print $1, $6}' | sed 's|\./|/|'
echo "== dependencies"
dpkg-deb -f "$deb" Depends
dpkg -x "$deb" "$scratch"
echo "== arbelctl --help from the scratch root"
"$scratch/usr/bin/arbelctl" --help | head -3
"$scratch/usr/bin/arbelctl" record --help >/dev/null
echo "== desktop-file-validate"
for f in "$scratch"/usr/share/applications/*.desktop; do desktop-file-validate "$f"; done
echo "== appstreamcli validate"
appstreamcli validate --no-net --explain "$scratch"/usr/share/metainfo/*.xml
echo "== lintian"
# Running as root, lintian wants to be told that this is fine.
out=$(lintian --allow-root --tag-display-limit 0 "$deb" 2>&1 || true)
echo "$out"
if echo "$out" | grep -q '^E:'; then
  echo "package: lintian reports errors" >&2
  exit 1
fi
echo "package: checks passed"
