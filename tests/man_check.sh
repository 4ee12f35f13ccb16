#!/usr/bin/env bash
# Checks the manual page: that it renders without a warning, and that an install puts it and the program in place.
#   man_check.sh render PAGE                  the page formats cleanly with man (or groff)
#   man_check.sh install CMAKE BUILD_DIR PAGE  cmake --install lays out bin/tavek and the page under a prefix
# Ends with 77 (skipped) when the tools it needs are missing.
set -uo pipefail

SKIP=77

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

render() {
    local page=$1 warnings
    [ -f "$page" ] || fail "no page at $page"
    if command -v man >/dev/null; then
        # What man prints on standard error while formatting is a warning (or worse); the page itself goes to
        # /dev/null. "all" leaves out undefined macros, so "mac" is asked for as well: a mistyped macro is a fault.
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=all,mac -l "$page" 2>&1 >/dev/null)
    elif command -v groff >/dev/null; then
        warnings=$(LC_ALL=C.UTF-8 groff -man -wall -wmac -z "$page" 2>&1)
    else
        echo "SKIP: neither man nor groff is installed (packages man-db, groff-base)"
        exit $SKIP
    fi
    if [ -n "$warnings" ]; then
        printf '%s\n' "$warnings" >&2
        fail "$page does not format cleanly"
    fi
    echo "ok: $page formats without warnings"
}

install_layout() {
    local cmake=$1 build=$2 page=$3 prefix found
    prefix=$(mktemp -d) || fail "no temporary directory"
    trap 'rm -rf "$prefix"' EXIT
    "$cmake" --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install $build failed"
    [ -x "$prefix/bin/tavek" ] || fail "no executable bin/tavek under the prefix"
    [ -f "$prefix/share/man/man1/tavek.1" ] || fail "no share/man/man1/tavek.1 under the prefix"
    cmp -s "$page" "$prefix/share/man/man1/tavek.1" || fail "the installed page differs from $page"
    if command -v man >/dev/null; then
        # The page is where man looks for it under that prefix.
        found=$(man -w -M "$prefix/share/man" tavek 2>/dev/null)
        [ "$found" = "$prefix/share/man/man1/tavek.1" ] || fail "man -M $prefix/share/man finds '${found}', not the installed page"
    fi
    echo "ok: bin/tavek and share/man/man1/tavek.1 installed"
}

case "${1:-}" in
render)
    [ $# -eq 2 ] || fail "usage: $0 render PAGE"
    render "$2"
    ;;
install)
    [ $# -eq 4 ] || fail "usage: $0 install CMAKE BUILD_DIR PAGE"
    install_layout "$2" "$3" "$4"
    ;;
*)
    fail "usage: $0 render PAGE | install CMAKE BUILD_DIR PAGE"
    ;;
esac
