#!/bin/sh
# Installs the build into a prefix whose path holds a space, then starts the installed programs as
# a desktop launcher would: from another working folder, with only HOME and a PATH without the
# prefix, the application by its desktop entry's Exec line.
# Usage: installed-programs.sh <build folder> <cmake> <source folder>
set -eu
build=$1
cmake=$2
source=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/pre fix"
home="$work/home"
mkdir -p "$home"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install"; }

app="$prefix/bin/vandrel-tollin"
for file in bin/vandrel-tollin bin/tollin-tools bin/tollin-pdf-check \
    share/applications/vandrel-tollin.desktop \
    share/icons/hicolor/scalable/apps/vandrel-tollin.svg; do
    [ -e "$prefix/$file" ] || fail "$file is not installed"
done

# No installed program reaches back into the build tree, which the person may delete.
for program in vandrel-tollin tollin-tools tollin-pdf-check; do
    if readelf -d "$prefix/bin/$program" | grep -E 'R(UN)?PATH' | grep -F "$build"; then
        fail "$program keeps a library path into the build tree"
    fi
done

entry="$prefix/share/applications/vandrel-tollin.desktop"
tryExec=$(sed -n 's/^TryExec=//p' "$entry")
[ "$tryExec" = "$app" ] || fail "TryExec is '$tryExec', not the installed application"
[ "$(grep -c '^Exec=' "$entry")" = 1 ] || fail "the entry has no single Exec line"
grep -q '^Icon=vandrel-tollin$' "$entry" || fail "the entry's Icon is not the installed icon's name"

# The program of an entry's Exec line: the string value's `\\` is one backslash, `%%` one percent
# sign, and the rest (one argument in double quotes, `"`, `$`, `` ` `` and `\` escaped inside)
# reads as the shell's double quotes.
execProgram() {
    line=$(sed -n 's/^Exec=//p' "$1" | sed 's/\\\\/\\/g; s/%%/%/g')
    eval "set -- $line"
    [ $# = 1 ] || fail "Exec splits into $# arguments: $line"
    printf '%s' "$1"
}
program=$(execProgram "$entry")
[ "$program" = "$app" ] || fail "Exec starts '$program', not the installed application"

# Installs only the desktop entry into the prefix, from the working folder.
installEntry() {
    "$cmake" -DCMAKE_INSTALL_PREFIX="$1" -DTOLLIN_DESKTOP_BINDIR=bin \
        -DTOLLIN_DESKTOP_DATADIR=share -DTOLLIN_DESKTOP_PROGRAM=vandrel-tollin \
        -DTOLLIN_DESKTOP_ENTRY="$source/src/app/desktop/vandrel-tollin.desktop.in" \
        -DTOLLIN_DESKTOP_WORK="$work/entries" -P "$source/cmake/InstallDesktopEntry.cmake" \
        >"$work/$(basename "$1").log" 2>&1
}
# Fails unless the entry in the prefix (the second argument, if the first is relative) names the
# application installed there.
checkEntry() {
    entry2="$1/share/applications/vandrel-tollin.desktop"
    expected="${2:-$1}/bin/vandrel-tollin"
    [ "$(execProgram "$entry2")" = "$expected" ] ||
        fail "Exec of the entry in '$1' is '$(grep '^Exec=' "$entry2")'"
    [ "$(sed -n 's/^TryExec=//p' "$entry2")" = "$expected" ] ||
        fail "TryExec of the entry in '$1' is '$(grep '^TryExec=' "$entry2")'"
}

# Characters the Exec line must quote, and two installs at once: each entry names its own prefix.
odd="$work/odd \$HOME \`id\` \"q\" 100%"
for round in 1 2 3; do
    installEntry "$odd $round a" &
    installEntry "$odd $round b" &
    wait
    checkEntry "$odd $round a"
    checkEntry "$odd $round b"
done

# A relative prefix, taken from the working folder as the install takes it.
(cd "$work" && installEntry "relative prefix")
checkEntry "$work/relative prefix" "$(cd "$work" && pwd -P)/relative prefix"

# Runs a command from / with only HOME, PATH (launcherPath) and what the sanitizers read.
launcherPath=/usr/bin:/bin
run() {
    (cd / && env -i HOME="$home" PATH="$launcherPath" QT_QPA_PLATFORM=offscreen TZ=UTC LANG=C.UTF-8 \
        ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
        LSAN_OPTIONS="${LSAN_OPTIONS:-}" "$@")
}

run "$program" --tollin-screen home --tollin-window-size 800x600 \
    --tollin-capture "$work/home.png" >"$work/app.log" 2>&1 ||
    { cat "$work/app.log" >&2; fail "the installed application did not take its picture"; }
[ -s "$work/home.png" ] || fail "the installed application wrote no picture"
! grep -F "no tollin-tools beside" "$work/app.log" ||
    fail "the installed application did not find tollin-tools beside itself"

# Started by name through a link in a folder of its own on PATH, as from ~/bin.
mkdir -p "$home/bin"
ln -s "$app" "$home/bin/vandrel-tollin"
launcherPath="$home/bin:/usr/bin:/bin"
run vandrel-tollin --tollin-screen home --tollin-capture "$work/linked.png" >"$work/linked.log" 2>&1 ||
    { cat "$work/linked.log" >&2; fail "the application started through a link did not run"; }
! grep -F "no tollin-tools beside" "$work/linked.log" ||
    fail "the application started through a link did not find tollin-tools"

# The lab tools the agents are given and the reader's PDF checker start from the installed folder
# too: without arguments each says how it is used.
for program in tollin-tools tollin-pdf-check; do
    usage=$(run "$prefix/bin/$program" 2>&1) || true
    case $usage in
    *"usage: $program"*) ;;
    *) fail "the installed $program did not start: $usage" ;;
    esac
done
echo "installed programs start from $prefix"
