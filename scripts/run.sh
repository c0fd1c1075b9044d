#!/usr/bin/env bash
# Builds the tools, installs them and the stand-in host for this user, starts the host with the
# sample documents and opens the tools.
#
#   ./scripts/run.sh                                 all tools, the assembly active
#   ./scripts/run.sh BOM|Velmora|Tacivo|Parametric   that tool alone, with its sample active
#
# Installs into ~/.local (programs in ~/.local/bin, menu entries and icons under ~/.local/share).
# The tools run in ~/Tralvex, where BOM writes bom.txt and csv.txt. The host keeps its drive C:
# in its data folder, ~/.local/share/tralvex-sim/drive_c, however it is started. Ctrl+C ends the
# tools and the host that this script started (which keeps unsaved documents for its next start);
# a host that was already running is left alone. The host's and the private bus's messages go to
# ~/.local/state/tralvex/run.log.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/release"
prefix="$HOME/.local"
bin="$prefix/bin"
work="$HOME/Tralvex"
tools=(BOM Velmora Tacivo Parametric)
samples='C:\tralvex\samples'
# The host's data folder (its drive folders and recovery files), as tralvex-sim takes it.
data="${XDG_DATA_HOME:-$HOME/.local/share}/tralvex-sim"
logdir="${XDG_STATE_HOME:-$HOME/.local/state}/tralvex"
log="$logdir/run.log"
ctl="$bin/tralvex-sim-ctl"

say() { printf '%s\n' "$*"; }
fail() {
    printf 'run.sh: %s\n' "$*" >&2
    exit 1
}
usage() {
    say "usage: $0 [BOM|Velmora|Tacivo|Parametric]" >&2
    exit 2
}

# The tool asked for, and the sample it works on (the one made active in the host).
only=""
active=Gearbox.TRXASM
case $# in
0) ;;
1)
    case "$1" in
    BOM) active=Gearbox.TRXASM ;;
    Tacivo) active=Bracket.TRXMOD ;;
    Velmora) active=Bracket.TRXDRW ;;
    Parametric) active="" ;; # it opens its own sample
    -h | --help) usage ;;
    *) say "run.sh: unknown tool \"$1\"" >&2 && usage ;;
    esac
    only="$1"
    ;;
*) usage ;;
esac

# 1. Packages, build, install (once: a run on a private bus below comes back here).
if [ -z "${TRALVEX_RUN_BUILT:-}" ]; then
    "$here/scripts/setup.sh"
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$build"
    cmake --install "$build" >/dev/null
    # The desktop's menu picks up new entries sooner when told.
    if command -v update-desktop-database >/dev/null; then
        update-desktop-database -q "$prefix/share/applications" 2>/dev/null || true
    fi
    say "Installed into $prefix."
fi

# The tools of this build (those not written yet are skipped).
present=()
for tool in "${tools[@]}"; do
    [ -z "$only" ] || [ "$tool" = "$only" ] || continue
    if [ -n "$(find "$build" -maxdepth 2 -type f -name "$tool" -perm -u+x -print -quit)" ] &&
        [ -x "$bin/$tool" ]; then
        present+=("$tool")
    fi
done
if [ ${#present[@]} -eq 0 ]; then
    [ -n "$only" ] && fail "$only is not built yet"
    fail "no tool was built"
fi

# 2. Where can they run?
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    say ""
    say "There is no display (DISPLAY and WAYLAND_DISPLAY are empty), so no window can open."
    say "Run the tools on a virtual X display instead (its windows are not seen; Ctrl+C ends it):"
    say "    xvfb-run -a -s '-screen 0 1280x1024x24' $0 $*"
    say "or take pictures of their windows with ./scripts/screenshots.sh."
    say ""
    say "Built and installed: ${present[*]} (in $bin)."
    exit 2
fi
# Where a session bus of this user's listens, if there is one.
user_bus="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus"
# Qt and the host's direct connection want a runtime folder of this user's; a plain console may
# have none. Set before a private bus starts, whose hosts inherit it. A folder that is not ours,
# or is a link, is never used.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR="${TMPDIR:-/tmp}/tralvex-runtime-$(id -u)"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    { [ -O "$XDG_RUNTIME_DIR" ] && [ ! -L "$XDG_RUNTIME_DIR" ]; } ||
        fail "$XDG_RUNTIME_DIR is not a folder of this user's"
    chmod 700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
fi

if [ -z "${TRALVEX_RUN_PRIVATE_BUS:-}" ]; then
    mkdir -p "$logdir"
    : >"$log"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "$user_bus" ]; then
    # No session bus (a plain console, xvfb-run): run once more on a private one. Its daemon
    # lives in a session of its own, so that Ctrl+C reaches the run but not the bus: the run
    # ends the host on the bus first, then this ends the bus. The daemon and the hosts it starts
    # write to the log, which is shown only when the run fails.
    command -v dbus-daemon >/dev/null || fail "dbus-daemon is missing (package dbus-daemon)"
    address_file="$(mktemp)"
    setsid dbus-daemon --session --nofork --print-address=3 3>"$address_file" \
        >>"$log" 2>&1 </dev/null &
    bus_pid=$!
    trap 'kill "$bus_pid" 2>/dev/null || true; rm -f "$address_file"' EXIT
    for _ in $(seq 1 50); do
        [ -s "$address_file" ] && break
        kill -0 "$bus_pid" 2>/dev/null || break
        sleep 0.1
    done
    address="$(head -n 1 "$address_file")"
    [ -n "$address" ] || { tail -n 20 "$log" >&2; fail "the private D-Bus bus did not start; see $log"; }
    say "There is no D-Bus session bus here: the tools and the host get a private one for this run."
    # Ctrl+C reaches the inner run too, which ends what it started; this one waits for it. (A
    # handler, not an ignored signal: the inner run must still be able to take Ctrl+C.)
    trap ':' INT
    status=0
    DBUS_SESSION_BUS_ADDRESS="$address" TRALVEX_RUN_BUILT=1 TRALVEX_RUN_PRIVATE_BUS=1 \
        bash "${BASH_SOURCE[0]}" "$@" || status=$?
    kill "$bus_pid" 2>/dev/null || true
    wait "$bus_pid" 2>/dev/null || true
    # 130: ended with Ctrl+C, as intended.
    if [ "$status" -ne 0 ] && [ "$status" -ne 130 ]; then
        say "run.sh: the run failed; the end of its log $log:" >&2
        tail -n 20 "$log" >&2
    fi
    exit "$status"
fi

# 3. The stand-in host with the sample documents, unless a host already owns the name.
host_running() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:Tralvex.Application 2>/dev/null |
        grep -q 'boolean true'
}
# Whether a process lives (and is not only waiting to be reaped).
alive() {
    local state
    state="$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}
mkdir -p "$work"
# A running bus reads the new activation file now rather than at its next look (a private one
# has just read it).
[ -n "${TRALVEX_RUN_PRIVATE_BUS:-}" ] || dbus-send --session --type=method_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ReloadConfig 2>/dev/null || true

host_pid=""
tool_pids=()
# The end of the run: the tools, and with end_host the host started here. On the run's private
# bus every host ends, also one the bus started during the run (after Parametric ended the
# first): nothing could reach it once the bus is gone. A host that ends keeps its unsaved
# documents for its next start. Says only what it did, before the shell's prompt comes back.
end_run() {
    local code="$1" end_host="$2" ended="" left=""
    trap - INT TERM
    for pid in "${tool_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    if [ -n "$end_host" ] && [ -n "$host_pid" ] && alive "$host_pid"; then
        kill "$host_pid" 2>/dev/null || true
        ended=1
    fi
    wait 2>/dev/null || true
    # The bus lets the name go a moment after the host has ended.
    for _ in $(seq 1 20); do
        [ -n "$ended" ] && host_running || break
        sleep 0.1
    done
    if host_running; then
        if [ -n "${TRALVEX_RUN_PRIVATE_BUS:-}" ]; then
            "$ctl" quit 2>/dev/null || true
            for _ in $(seq 1 100); do
                host_running || break
                sleep 0.1
            done
            ended=1
        else
            left=1
        fi
    fi
    say ""
    say "Ended the tools${ended:+ and the stand-in host}."
    if [ -n "$left" ]; then
        say "The stand-in host is still running; stop it with: $ctl quit"
    fi
    exit "$code"
}
trap 'end_run 130 1' INT
trap 'end_run 143 1' TERM

if host_running; then
    say "A Tralvex host is already running; the tools will use it."
    if [ -n "$active" ] && ! "$ctl" activate "$active" 2>/dev/null; then
        if ! { "$ctl" open "$samples\\$active" && "$ctl" activate "$active"; }; then
            say "Could not make $active the active document of that host."
        fi
    fi
else
    # The sample documents, as the bus's activation opens them; the tool's own sample named
    # again becomes the active one. There is a display, so the host opens its window.
    host_args=(--samples)
    [ -z "$active" ] || host_args+=("$samples\\$active")
    # Its own session, so that closing the terminal does not end it; Ctrl+C ends it through
    # the trap above.
    setsid "$bin/tralvex-sim" "${host_args[@]}" >>"$log" 2>&1 </dev/null &
    host_pid=$!
    for _ in $(seq 1 100); do
        grep -q '^ready\.' "$log" 2>/dev/null && break
        kill -0 "$host_pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -q '^ready\.' "$log" 2>/dev/null; then
        host_pid=""
        tail -n 20 "$log" >&2
        fail "the stand-in host did not start; see $log"
    fi
    say "Started the stand-in host tralvex-sim in its window, with the sample documents"
    say "(its messages: $log); its drive C: is $data/drive_c."
fi
say "Switch documents with:  $ctl activate Bracket.TRXMOD"
say "Stop the host with:     $ctl quit"
if [ -x "$bin/tralvex-bom" ]; then
    say "Bill from a terminal:   $bin/tralvex-bom --format parts   (man $prefix/share/man/man1/tralvex-bom.1)"
fi
if [ -n "${TRALVEX_RUN_PRIVATE_BUS:-}" ]; then
    say "Those reach this run's private bus only from a terminal that has first run:"
    say "    export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'"
fi
case ":$PATH:" in
*":$bin:"*) ;;
*) say "($bin is not on PATH; add it with: export PATH=\"$bin:\$PATH\", e.g. in ~/.profile)" ;;
esac

# 4. The tools, in their working folder.
cd "$work"
bom=""
for tool in "${present[@]}"; do
    # Their warnings go to the log too (Qt's, an X display that went away).
    "$bin/$tool" >>"$log" 2>&1 &
    tool_pids+=($!)
    [ "$tool" != BOM ] || bom=1
done
say "Opened: ${present[*]}, working in $work${bom:+ (BOM writes bom.txt and csv.txt there)}."
if [ -n "${TRALVEX_RUN_PRIVATE_BUS:-}" ]; then
    say "Close the windows to finish, or press Ctrl+C: either ends the tools and the host."
else
    say "Close the windows to finish, or press Ctrl+C to end the tools${host_pid:+ and the host}."
fi
wait "${tool_pids[@]}" || true
# The windows are closed: on the desktop's bus the host keeps its window open.
end_run 0 "${TRALVEX_RUN_PRIVATE_BUS:-}"
