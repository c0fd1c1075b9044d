#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian and the AppStream and desktop-entry validators,
# installs it with apt-get, uses it as a user would (the installed host started by D-Bus activation
# on a private bus, the manual pages, the menu entries), then purges it and checks that nothing of
# it is left. Needs root or sudo: it installs into /usr. The tests of the build tree are not
# touched; this runs after them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
name=tralvex-tools

say() { printf 'package-test.sh: %s\n' "$*"; }
fail() {
    printf 'package-test.sh: FAILED: %s\n' "$*" >&2
    exit 1
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || fail "needs root or sudo to install the package"
    as_root=(sudo)
fi

installed() { dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; }
# A package installed by hand is the user's: this test would replace and purge it.
installed && fail "$name is installed on this machine already; remove it first (apt-get purge $name)"

work=$(mktemp -d)
cleanup() {
    if installed; then
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$name" >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The build's output is shown only when it fails; its last line is the package.
bash scripts/package.sh >"$work/package.log" 2>&1 || {
    cat "$work/package.log" >&2
    fail "scripts/package.sh"
}
deb=$(tail -n 1 "$work/package.log")
[ -f "$deb" ] || fail "scripts/package.sh built no package"
say "built $deb"

# 1. The package itself: lintian's errors and warnings, and the installed tree's AppStream data
# with its desktop entries and icons.
lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || {
    grep -v '^running with root privileges' "$work/lintian" >&2
    fail "lintian reports the above"
}
say "lintian: no error or warning"
dpkg-deb -x "$deb" "$work/tree"
appstreamcli validate-tree --no-net "$work/tree" >"$work/appstream" 2>&1 || {
    cat "$work/appstream" >&2
    fail "appstreamcli validate-tree reports the above"
}
for entry in "$work/tree/usr/share/applications/"*.desktop; do
    out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate $entry: $out"
    [ -z "$out" ] || fail "desktop-file-validate $entry: $out"
done
# Every path of the package, for the check after the purge.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$' >"$work/paths"

# 2. Installed as a user installs it.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "$deb" >/dev/null || fail "apt-get install $deb"
installed || fail "$name is not installed after apt-get install"
say "installed"

# 3. Used as a user would: a plain environment, a home of its own, a private session bus that
# finds the activation file where the system keeps it, and nothing from the build tree on PATH.
home="$work/home"
mkdir -p "$home/runtime"
chmod 700 "$home/runtime"
env -i HOME="$home" XDG_RUNTIME_DIR="$home/runtime" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    dbus-run-session -- bash "$root/scripts/package-use.sh" "$root/sim/step/tests/data/names.stp" 2> >(grep -v 'Failed to set fd limit' >&2) ||
    fail "the installed package, used as a user would (above)"

# 4. Purged: no file of it is left, and no folder that only it had.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$name" >/dev/null ||
    fail "apt-get purge $name"
# Forgotten, or known as not installed: not even its configuration is kept.
status=$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null || true)
case "$status" in
"" | *" not-installed") ;;
*) fail "dpkg still holds $name after the purge: $status" ;;
esac
left=()
while IFS= read -r path; do
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        dpkg-query -S "$path" >/dev/null 2>&1 || left+=("$path")
    elif [ -e "$path" ] || [ -L "$path" ]; then
        left+=("$path")
    fi
done <"$work/paths"
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
say "purged, nothing of it left"
