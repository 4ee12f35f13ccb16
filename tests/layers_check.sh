#!/usr/bin/env bash
# Checks that both guards of the rooms' order refuse an include that goes the wrong way.
#   layers_check.sh script ROOT            scripts/check-layers refuses each spelling of a wrong include
#   layers_check.sh paths ROOT ROOM DIRS   the build's include path of ROOM (DIRS, ;-separated) reaches
#                                          the headers of the rooms ROOM may use and of no other room
set -uo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The script on a copy of the sources: clean as they are, and refusing each line below added to a
# file. Each case is FILE|LINE|WANT, WANT 0 where the include is allowed.
script() {
    local root=$1 tmp file line want rc
    tmp=$(mktemp -d) || fail "no scratch directory"
    trap 'rm -rf "$tmp"' EXIT
    mkdir "$tmp/scripts" && cp "$root/scripts/check-layers" "$tmp/scripts/" && cp -r "$root/src" "$tmp/src" ||
        fail "cannot copy the sources"
    "$tmp/scripts/check-layers" 2>/dev/null || fail "check-layers refuses the sources as they are"
    local cases=(
        'engine/scan.cpp|#include "core/state.h"|1'
        'engine/scan.cpp|#include "../core/numbers.h"|1'
        'engine/scan.cpp|#include "./../core/numbers.h"|1'
        'engine/scan.cpp|  #  include   "core/state.h"|1'
        'edit/edit.cpp|#include <term/term.h>|1'
        'edit/edit.cpp|#include "search/search.h"|1'
        'core/view.cpp|#include "term/term.h"|1'
        'screen/screen.cpp|#include <config/config.h>|1'
        'engine/scan.cpp|#include <term.h>|1'
        'engine/scan.cpp|#include <ncursesw/curses.h>|1'
        'edit/edit.cpp|#include <sys/stat.h>|0'
        'edit/edit.cpp|#include <core/state.h>|0'
        'screen/screen.cpp|#include "term/term.h"|0'
        'term/term.cpp|#include <term.h>|0'
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r file line want <<<"$c"
        cp "$tmp/src/$file" "$tmp/saved"
        printf '%s\n' "$line" >>"$tmp/src/$file"
        "$tmp/scripts/check-layers" 2>/dev/null
        rc=$?
        cp "$tmp/saved" "$tmp/src/$file"
        [ "$rc" -ne 0 ] && rc=1
        [ "$rc" = "$want" ] || fail "check-layers answers $rc, not $want, to '$line' in $file"
    done
}

# A header of room X is reachable when some directory of the include path holds X/HEADER.
paths() {
    local root=$1 room=$2 dirs=$3 allowed header dir reached bad=0
    allowed=" $("$root/scripts/check-layers" --uses "$room") " || fail "no room $room"
    IFS=';' read -r -a list <<<"$dirs"
    for x in "$root"/src/*/; do
        x=$(basename "$x")
        header=$(cd "$root/src/$x" && ls *.h 2>/dev/null | head -n 1)
        [ -n "$header" ] || continue
        reached=no
        for dir in "${list[@]}"; do
            [ -e "$dir/$x/$header" ] && reached=yes
        done
        case "$allowed" in *" $x "*) want=yes ;; *) want=no ;; esac
        if [ "$reached" != "$want" ]; then
            echo "FAIL: $room's include path reaches $x: $reached, may use it: $want" >&2
            bad=1
        fi
    done
    exit $bad
}

case "${1-}" in
script) script "$2" ;;
paths) paths "$2" "$3" "$4" ;;
*) fail "usage: $0 script ROOT | paths ROOT ROOM DIRS" ;;
esac
