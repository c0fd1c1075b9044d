#!/usr/bin/env bash
# Pictures of the sample block before and after an update by the Parametric tool's command, into
# docs/block-before.png and docs/block-after.png: the stand-in host on a private session bus, in
# fresh folders, drawing the part it saved.
#
#   ./scripts/block-pictures.sh [X Y Z]      (the sizes of the update; 0.06 0.06 0.1 by default)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/release"
out="$here/docs"
part='C:\tralvex\samples\visualbasic\parametric\Parametric.TRXMOD'

if [ "${1:-}" != "--on-private-bus" ]; then
    "$here/scripts/setup.sh"
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$HOME/.local" -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$build" --target tralvex-sim tralvex-sim-ctl parametric-block-update
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    mkdir -m 700 "$scratch/runtime"
    XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" SCRATCH="$scratch" \
        dbus-run-session -- "$0" --on-private-bus "${@:-0.06 0.06 0.1}"
    exit
fi
shift
# Word splitting of the default "X Y Z" is wanted here.
# shellcheck disable=SC2206
sizes=($*)
[ ${#sizes[@]} -eq 3 ] || { echo "block-pictures.sh: give three sizes, X Y Z" >&2; exit 2; }

# ---- on the private bus
sim="$build/sim/tralvex-sim"
ctl="$build/sim/ctl/tralvex-sim-ctl"
cd "$SCRATCH"

# Starts the host on the scratch drive and waits for it; its process id in $host_pid.
start_host() {
    : >sim.log
    "$sim" --root "$SCRATCH/drive" >>sim.log 2>&1 &
    host_pid=$!
    for _ in $(seq 1 100); do
        grep -q '^ready\.' sim.log && return
        sleep 0.1
    done
    echo "block-pictures.sh: the stand-in host did not start" >&2
    exit 1
}

start_host
"$ctl" open "$part"
"$ctl" render Parametric.TRXMOD "$out/block-before.png"
echo "$out/block-before.png"

# The tool's own command: it saves the part and tells the host to exit.
"$build/sim/tools/parametric-block-update" "${sizes[@]}"
wait "$host_pid" || true

start_host
"$ctl" open "$part"
"$ctl" render Parametric.TRXMOD "$out/block-after.png"
echo "$out/block-after.png"
"$ctl" quit
wait "$host_pid" || true
