#!/usr/bin/env bash
# Builds the Debian package velmoragui_<version>_<arch>.deb from a release build of its
# own (build-package/, no sanitizers, no tests) and prints its path on the last line.
# Any install rule of the project ends up in the package; nothing is listed here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${VELMORA_PACKAGE_BUILD:-$root/build-package}"
"$root/scripts/install-deps.sh"

# Debian's hardening and optimisation flags, as a Debian build of the package would use,
# less the debugging information that stripping throws away anyway.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g \
  dpkg-buildflags --export=sh)"
# The dates in the changelog and the metadata are those of the last commit.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$root" rev-parse HEAD >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Given on the command line, as CMake reads no CPPFLAGS (_FORTIFY_SOURCE) and takes the
# others from the environment only when it first configures a build directory.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_SANITIZE=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
# CPack gives every file to root:root. The firmware secrets are for the group that may update
# firmware alone, so the package is rebuilt with that one file 0640 root:dialout.
deb=$(ls "$build"/*.deb)
fakeroot sh -e -c '
  tree="$1/deb-tree"
  rm -rf "$tree"
  dpkg-deb -R "$2" "$tree"
  chown root:dialout "$tree/etc/velmoragui/firmware.conf"
  chmod 0640 "$tree/etc/velmoragui/firmware.conf"
  dpkg-deb --build "$tree" "$2" >/dev/null
  rm -rf "$tree"' sh "$build" "$deb"
ls "$build"/*.deb
