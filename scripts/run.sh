#!/usr/bin/env bash
# Builds the tools, installs them and the stand-in host for this user, starts the host with the
# sample documents and opens the tools.
#
#   ./scripts/run.sh                                 all tools, the assembly active
#   ./scripts/run.sh BOM|Velmora|Tacivo|Parametric   that tool alone, with its sample active
#
# Installs into ~/.local (programs in ~/.local/bin, menu entries and icons under ~/.local/share).
# The tools run in ~/Tralvex: BOM writes bom.txt and csv.txt there, and the host it starts keeps
# its drive folder (drive_c, with the samples) there too. Ctrl+C ends the tools and the host that
# this script started; a host that was already running is left alone.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/release"
prefix="$HOME/.local"
bin="$prefix/bin"
work="$HOME/Tralvex"
tools=(BOM Velmora Tacivo Parametric)
samples='C:\tralvex\samples'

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
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] &&
    [ ! -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus" ]; then
    # No session bus (a plain console, xvfb-run): run once more on a private one. The daemon's
    # warning about its file limit is harmless and shown only when the run fails.
    command -v dbus-run-session >/dev/null || fail "dbus-run-session is missing (package dbus-daemon)"
    say "There is no D-Bus session bus here: the tools and the host get a private one for this run."
    say "Other terminals cannot reach that bus, so tralvex-sim-ctl works only from this run; in a"
    say "desktop session run.sh uses the desktop's own bus instead."
    held="$(mktemp)"
    trap 'rm -f "$held"' EXIT
    # Ctrl+C reaches the inner run too, which ends what it started; this one waits for it. (A
    # handler, not an ignored signal: the inner run must still be able to take Ctrl+C.)
    trap ':' INT
    status=0
    TRALVEX_RUN_BUILT=1 TRALVEX_RUN_PRIVATE_BUS=1 dbus-run-session -- bash "${BASH_SOURCE[0]}" "$@" 2> >(
        # Lives until the run's last word, Ctrl+C or not.
        trap '' INT
        while IFS= read -r line; do
            case "$line" in
            *"Failed to set fd limit"*) printf '%s\n' "$line" >>"$held" ;;
            *) printf '%s\n' "$line" >&2 ;;
            esac
        done
    ) || status=$?
    # 130: ended with Ctrl+C, as intended.
    if [ "$status" -ne 0 ] && [ "$status" -ne 130 ]; then
        cat "$held" >&2
    fi
    exit "$status"
fi

# Qt and the host's direct connection want a runtime folder of this user's; a plain console may
# have none. A folder that is not ours, or is a link, is never used.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR="${TMPDIR:-/tmp}/tralvex-runtime-$(id -u)"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    { [ -O "$XDG_RUNTIME_DIR" ] && [ ! -L "$XDG_RUNTIME_DIR" ]; } ||
        fail "$XDG_RUNTIME_DIR is not a folder of this user's"
    chmod 700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
fi

# 3. The stand-in host with the sample documents, unless a host already owns the name.
host_running() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:Tralvex.Application 2>/dev/null |
        grep -q 'boolean true'
}
ctl="$bin/tralvex-sim-ctl"
mkdir -p "$work"
# A running bus reads the new activation file now rather than at its next look (a private one
# has just read it).
[ -n "${TRALVEX_RUN_PRIVATE_BUS:-}" ] || dbus-send --session --type=method_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ReloadConfig 2>/dev/null || true

host_pid=""
tool_pids=()
# Ctrl+C (or a TERM) ends the tools and the host started here, and nothing else.
end_run() {
    trap - INT TERM
    for pid in "${tool_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    if [ -n "$host_pid" ]; then
        kill "$host_pid" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    say ""
    say "Ended the tools${host_pid:+ and the stand-in host}."
    exit "$1"
}
trap 'end_run 130' INT
trap 'end_run 143' TERM

if host_running; then
    say "A Tralvex host is already running; the tools will use it."
    if [ -n "$active" ] && ! "$ctl" activate "$active" 2>/dev/null; then
        if ! { "$ctl" open "$samples\\$active" && "$ctl" activate "$active"; }; then
            say "Could not make $active the active document of that host."
        fi
    fi
else
    log="${XDG_RUNTIME_DIR:-/tmp}/tralvex-sim.log"
    # The last document named is the active one. There is a display, so the host opens its window.
    docs=()
    for doc in Bracket.TRXDRW Bracket.TRXMOD Gearbox.TRXASM; do
        [ "$doc" = "$active" ] || docs+=("$samples\\$doc")
    done
    [ -z "$active" ] || docs+=("$samples\\$active")
    # Its own session, so that closing the terminal does not end it; Ctrl+C ends it through
    # the trap above.
    setsid "$bin/tralvex-sim" --root "$work" "${docs[@]}" >"$log" 2>&1 </dev/null &
    host_pid=$!
    for _ in $(seq 1 100); do
        grep -q '^ready\.' "$log" 2>/dev/null && break
        kill -0 "$host_pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -q '^ready\.' "$log" 2>/dev/null; then
        host_pid=""
        fail "the stand-in host did not start; see $log"
    fi
    say "Started the stand-in host tralvex-sim in its window, with the sample documents (log: $log);"
    say "its drive C: is $work/drive_c."
fi
say "Switch documents with:  $ctl activate Bracket.TRXMOD"
say "Stop the host with:     $ctl quit"
if [ -x "$bin/tralvex-bom" ]; then
    say "Bill from a terminal:   $bin/tralvex-bom --format parts   (man $prefix/share/man/man1/tralvex-bom.1)"
fi
case ":$PATH:" in
*":$bin:"*) ;;
*) say "($bin is not on PATH; add it with: export PATH=\"$bin:\$PATH\", e.g. in ~/.profile)" ;;
esac

# 4. The tools, in their working folder.
cd "$work"
for tool in "${present[@]}"; do
    "$bin/$tool" &
    tool_pids+=($!)
done
say "Opened: ${present[*]}, working in $work (BOM writes bom.txt and csv.txt there)."
say "Close the windows to finish, or press Ctrl+C to end the tools${host_pid:+ and the host}."
wait "${tool_pids[@]}" || true
trap - INT TERM
