#!/usr/bin/env bash
# The installed package as its user meets it; package-test.sh runs this in a plain environment
# with a home of its own, on a private session bus that reads the system's activation files.
# The package's programs come from /usr/bin, the first call to the host starts the installed
# tralvex-sim by D-Bus activation, and each page and menu entry is where man and the menus look.
#
#   package-use.sh STEP-FILE      a STEP assembly for the host to open
set -euo pipefail
step=$1
name=tralvex-tools
service=Tralvex.Application

fail() {
    printf 'package-use.sh: %s\n' "$*" >&2
    exit 1
}
bus_call() { busctl --user call "$@"; }
host_running() {
    bus_call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus NameHasOwner s \
        "$service" | grep -q '^b true$'
}

mapfile -t files < <(dpkg-query -L "$name")
programs=() pages=() entries=()
for f in "${files[@]}"; do
    case "$f" in
    /usr/bin/*) programs+=("${f#/usr/bin/}") ;;
    /usr/share/man/man1/*.1.gz) pages+=("$(basename "$f" .1.gz)") ;;
    /usr/share/applications/*.desktop) entries+=("$f") ;;
    esac
done
[ ${#programs[@]} -gt 0 ] && [ ${#pages[@]} -gt 0 ] && [ ${#entries[@]} -gt 0 ] ||
    fail "the package lists no programs, manual pages or menu entries"
for p in "${programs[@]}"; do
    [ "$(command -v "$p")" = "/usr/bin/$p" ] || fail "$p is not the installed /usr/bin/$p"
done

# The host: none runs on this new bus; the first call starts the installed one.
host_running && fail "a host owns $service before any call"
sample='C:\tralvex\samples\Gearbox.TRXASM'
if command -v tralvex-bom >/dev/null; then
    # The bill of the sample assembly, which the host opens and closes again.
    bill=$(tralvex-bom --format csv "$sample") || fail "tralvex-bom --format csv $sample failed"
    for line in ' 0,Gearbox' ' 1,Housing-1' ' 3,InnerRace-1'; do
        grep -qxF "$line"$'\r' <<<"$bill" || fail "tralvex-bom's bill of $sample lacks \"$line\""
    done
    # The activated host opened the samples, Gearbox.TRXASM active; tralvex-bom leaves it so.
    tralvex-sim-ctl docs | grep -q '^\* Gearbox.TRXASM' ||
        fail "tralvex-bom did not leave Gearbox.TRXASM the active document"
    opened="tralvex-bom wrote the bill of its sample"
else
    reply=$(bus_call "$service" /Application Tralvex.Application OpenDoc sn "$sample" 2) ||
        fail "OpenDoc through activation: $reply"
    doc=$(sed -n 's/^o "\(.*\)"$/\1/p' <<<"$reply")
    [ -n "$doc" ] && [ "$doc" != / ] || fail "OpenDoc of the installed sample answered $reply"
    title=$(bus_call "$service" "$doc" Tralvex.Document GetTitle)
    [ "$title" = 's "Gearbox.TRXASM"' ] || fail "the opened sample's title is $title"
    tralvex-sim-ctl docs | grep -q '^\* Gearbox.TRXASM' ||
        fail "tralvex-sim-ctl docs: no active Gearbox.TRXASM"
    opened="the host opened its sample"
fi
pid=$(bus_call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
    GetConnectionUnixProcessID s "$service" | awk '{print $2}')
exe=$(readlink "/proc/$pid/exe")
[ "$exe" = /usr/bin/tralvex-sim ] || fail "the bus started $exe, not /usr/bin/tralvex-sim"
[ -f "$HOME/.local/share/tralvex-sim/drive_c/tralvex/samples/Gearbox.TRXASM" ] ||
    fail "the host did not put the installed samples on its drive C:"
# A STEP assembly: the host reads it with its installed reader program.
tralvex-sim-ctl open "$step" || fail "the installed host could not open the STEP file $step"
tralvex-sim-ctl docs | grep -q "^\* $(basename "$step")" || fail "$step is not the active document"
tralvex-sim-ctl quit
for _ in $(seq 1 100); do
    host_running || break
    sleep 0.1
done
host_running && fail "the host did not end on tralvex-sim-ctl quit"
echo "package-use.sh: the bus started the installed host; $opened, and it read a STEP assembly"

# Manual pages: man finds each where the package put it, and each program has one.
for page in "${pages[@]}"; do
    found=$(man -w "$page" 2>&1) || fail "man -w $page: $found"
    [ "$found" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page finds $found"
done
for p in "${programs[@]}"; do
    printf '%s\n' "${pages[@]}" | grep -qxF "$p" || fail "$p has no manual page"
done
echo "package-use.sh: man finds ${pages[*]}"

# Menu entries: in the folder the menus read, valid, starting an installed program, with an
# installed icon.
for entry in "${entries[@]}"; do
    [ "$(dirname "$entry")" = /usr/share/applications ] || fail "$entry is not where menus look"
    out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ] || fail "$entry: $out"
    exec_line=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [ -x "$exec_line" ] || fail "$entry starts $exec_line, which is not installed"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    compgen -G "/usr/share/icons/hicolor/*/apps/$icon.*" >/dev/null ||
        fail "$entry: no icon $icon under /usr/share/icons/hicolor"
done
echo "package-use.sh: ${#entries[@]} menu entries in /usr/share/applications"
