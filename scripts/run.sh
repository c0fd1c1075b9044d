#!/usr/bin/env bash
# Builds the tools, installs them and the stand-in host for this user, starts the host with the
# sample documents and opens the tools.
#
#   ./scripts/run.sh
#
# Installs into ~/.local (programs in ~/.local/bin, menu entries and icons under ~/.local/share).
# The tools write their files (bom.txt, csv.txt) into the folder this script is started from.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/release"
prefix="$HOME/.local"
bin="$prefix/bin"
tools=(BOM Velmora Tacivo Parametric)

say() { printf '%s\n' "$*"; }
fail() {
    printf 'run.sh: %s\n' "$*" >&2
    exit 1
}

# 1. Packages, build, install.
"$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build"
cmake --install "$build" >/dev/null
# The desktop's menu picks up new entries sooner when told.
if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$prefix/share/applications" 2>/dev/null || true
fi
say "Installed into $prefix."

# The tools of this build (those not written yet are skipped).
present=()
for tool in "${tools[@]}"; do
    if [ -n "$(find "$build" -maxdepth 2 -type f -name "$tool" -perm -u+x -print -quit)" ] &&
        [ -x "$bin/$tool" ]; then
        present+=("$tool")
    fi
done
[ ${#present[@]} -gt 0 ] || fail "no tool was built"

# 2. Where can they run?
problems=0
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus" ]; then
    say ""
    say "There is no D-Bus session bus: the tools reach the host through it, and the bus starts"
    say "the stand-in host when it is needed. Log in to a desktop session, or start one for this"
    say "shell:"
    say "    dbus-run-session -- $0"
    problems=1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    say ""
    say "There is no display (DISPLAY and WAYLAND_DISPLAY are empty), so no window can open."
    say "Run the tools on a virtual X display instead, for example:"
    say "    dbus-run-session -- xvfb-run -a -s '-screen 0 1280x1024x24' $0"
    say "or take pictures of their windows with ./scripts/screenshots.sh."
    problems=1
fi
if [ "$problems" -ne 0 ]; then
    say ""
    say "Built and installed: ${present[*]} (in $bin)."
    exit 2
fi

# 3. The stand-in host with the sample documents, unless a host already owns the name.
host_running() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:Tralvex.Application 2>/dev/null |
        grep -q 'boolean true'
}
# A running bus reads the new activation file now rather than at its next look.
dbus-send --session --type=method_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ReloadConfig 2>/dev/null || true
if host_running; then
    say "A Tralvex host is already running; the tools will use it."
else
    log="${XDG_RUNTIME_DIR:-/tmp}/tralvex-sim.log"
    # The last document named is the active one: the assembly, for BOM. The host opens its window.
    setsid "$bin/tralvex-sim" \
        'C:\tralvex\samples\Bracket.TRXDRW' \
        'C:\tralvex\samples\Bracket.TRXMOD' \
        'C:\tralvex\samples\Gearbox.TRXASM' >"$log" 2>&1 </dev/null &
    for _ in $(seq 1 100); do
        grep -q '^ready\.' "$log" 2>/dev/null && break
        kill -0 $! 2>/dev/null || break
        sleep 0.1
    done
    grep -q '^ready\.' "$log" 2>/dev/null || fail "the stand-in host did not start; see $log"
    say "Started the stand-in host tralvex-sim, in its window, with the sample documents (log: $log)."
    say "Switch documents with: tralvex-sim-ctl activate Bracket.TRXMOD; stop it with: tralvex-sim-ctl quit"
fi

# 4. The tools.
pids=()
for tool in "${present[@]}"; do
    "$bin/$tool" &
    pids+=($!)
done
say "Opened: ${present[*]}. BOM writes its files into $(pwd). Close the windows to finish."
wait "${pids[@]}" || true
