#!/usr/bin/env bash
# Takes a picture of each tool's window, as it opens, into docs/screenshots/<tool>.png, and of the
# stand-in host's window with each sample active, into docs/screenshots/tralvex-sim-<sample>.png:
# on a virtual X display, with a private session bus and the stand-in host holding the samples.
#
#   ./scripts/screenshots.sh
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/release"
out="$here/docs/screenshots"
tools=(BOM Velmora Tacivo Parametric)

if [ "${1:-}" != "--on-virtual-display" ]; then
    "$here/scripts/setup.sh"
    for tool in xvfb-run xwininfo xprop; do
        command -v "$tool" >/dev/null ||
            { echo "screenshots.sh: $tool is missing (packages xvfb, x11-utils)" >&2; exit 1; }
    done
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$HOME/.local" -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$build"
    cmake --build "$build" --target tralvex-grab tralvex-sim-ctl
    # Everything below runs on its own display and bus, in fresh folders.
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    mkdir -m 700 "$scratch/runtime"
    XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" SCRATCH="$scratch" \
        dbus-run-session -- \
        xvfb-run -a -s '-screen 0 1024x768x24 -dpi 96' "$0" --on-virtual-display
    exit
fi

# ---- on the virtual display
export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1
cd "$SCRATCH"
mkdir -p "$out"

# The window of process $1 once it is mapped, as a window id; empty after 10 s without one.
window_of() {
    local pid="$1" id
    for _ in $(seq 1 100); do
        for id in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ {print $1}'); do
            xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q " = $pid\$" || continue
            xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
            echo "$id"
            return
        done
        sleep 0.1
    done
}

sim="$build/sim/tralvex-sim"
ctl="$build/sim/ctl/tralvex-sim-ctl"
# Starts the host with the documents given (the last one active); its pid in sim_pid.
start_host() {
    : >sim.log
    "$sim" --root "$SCRATCH/drive" "$@" >sim.log 2>&1 &
    sim_pid=$!
    for _ in $(seq 1 100); do
        grep -q '^ready\.' sim.log && break
        sleep 0.1
    done
    grep -q '^ready\.' sim.log || { echo "screenshots.sh: the stand-in host did not start" >&2; exit 1; }
}
stop_host() {
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
}

# The tools' pictures show only their own windows: the host runs without one.
start_host --headless 'C:\tralvex\samples\Gearbox.TRXASM'

status=0
for tool in "${tools[@]}"; do
    exe="$(find "$build" -maxdepth 2 -type f -name "$tool" -perm -u+x -print -quit)"
    [ -n "$exe" ] || continue
    "$exe" &
    pid=$!
    id="$(window_of "$pid")"
    if [ -z "$id" ]; then
        echo "screenshots.sh: $tool showed no window" >&2
        status=1
    else
        sleep 1 # let it paint
        name="$(echo "$tool" | tr '[:upper:]' '[:lower:]')"
        "$build/scripts/tralvex-grab" "$id" "$out/$name.png" && echo "$out/$name.png"
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done
stop_host

# The host's window with each sample active (the others open too); on the drawing a picked point.
samples='C:\tralvex\samples'
for sample in Gearbox.TRXASM Bracket.TRXMOD Bracket.TRXDRW visualbasic/parametric/Parametric.TRXMOD; do
    path="$samples\\${sample//\//\\}"
    start_host "$samples\\Gearbox.TRXASM" "$samples\\Bracket.TRXMOD" "$path"
    [ "$sample" = Bracket.TRXDRW ] && "$ctl" select 0.15 0.12 >/dev/null
    id="$(window_of "$sim_pid")"
    base="$(basename "$sample")"
    name="tralvex-sim-$(echo "${base%.*}-${base##*.}" | tr '[:upper:]' '[:lower:]')"
    if [ -z "$id" ]; then
        echo "screenshots.sh: tralvex-sim showed no window" >&2
        status=1
    else
        sleep 1 # let it paint
        "$build/scripts/tralvex-grab" "$id" "$out/$name.png" && echo "$out/$name.png"
    fi
    stop_host
done
exit "$status"
