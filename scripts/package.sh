#!/usr/bin/env bash
# Builds the Debian package of everything the project installs (the tools, the stand-in host and
# its control program, their menu entries, manual pages, D-Bus and AppStream files, the samples):
#
#   ./scripts/package.sh           writes build/package/tralvex-tools_<version>_<arch>.deb
#
# The package is CMake's install tree put together by CPack's DEB generator, built with Debian's
# own compiler flags; its dependencies come from dpkg-shlibdeps. It prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build="$root/build/package"

bash scripts/setup.sh

# Debian's flags, with every hardening feature (bindnow too), as dpkg-buildpackage would give them.
# RelWithDebInfo keeps Debian's optimisation, -O2; the debugging data is stripped from the package.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF -DTRALVEX_WERROR=ON -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
deb=$(find "$build" -maxdepth 1 -name '*.deb' -print -quit)
[ -n "$deb" ] || { echo "package.sh: cpack wrote no package" >&2; exit 1; }
echo "$deb"
