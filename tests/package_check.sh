#!/usr/bin/env bash
# Checks the Debian package that cpack makes from a build tree: its name, its files and their
# modes, the compressed manual page, and the control fields, among them a Depends field that names
# the package of every shared library the program needs.
#   package_check.sh CPACK BUILD_DIR PAGE
# Ends with 77 (skipped) where there is no dpkg-deb, or where the tools cpack needs for the
# package (dpkg-shlibdeps, file) are missing.
set -uo pipefail

SKIP=77

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ $# -eq 3 ] || fail "usage: $0 CPACK BUILD_DIR PAGE"
cpack=$1 build=$2 page=$3
for tool in dpkg-deb dpkg dpkg-query; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool: not a Debian system"; exit $SKIP; }
done
command -v dpkg-shlibdeps >/dev/null || { echo "SKIP: no dpkg-shlibdeps (package dpkg-dev)"; exit $SKIP; }
command -v file >/dev/null || { echo "SKIP: no file (package file)"; exit $SKIP; }
command -v objdump >/dev/null || { echo "SKIP: no objdump (package binutils)"; exit $SKIP; }

work=$(mktemp -d) || fail "no temporary directory"
trap 'rm -rf "$work"' EXIT

# The package of the build tree as it is, made in a directory of its own: nothing is built again.
(cd "$work" && "$cpack" -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >cpack.log 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
shopt -s nullglob
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "cpack made ${#debs[@]} packages, not one: ${debs[*]}"
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
version=$(field Version) arch=$(field Architecture)
[ "$(field Package)" = tavek ] || fail "Package is '$(field Package)', not tavek"
[ "$arch" = "$(dpkg --print-architecture)" ] || fail "Architecture $arch is not this machine's"
[ "$(basename "$deb")" = "tavek_${version}_${arch}.deb" ] || fail "the package is named $(basename "$deb")"
[ -n "$(field Maintainer)" ] || fail "no Maintainer field"
[ "$(field Description | head -1)" = "full-screen binary file editor" ] || fail "Description: $(field Description)"

# Exactly the program and the compressed page, owned by root, with the usual modes.
listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c failed"
files=$(awk '$1 !~ /^d/ {print $1, $2, $6}' <<<"$listing")
want="-rwxr-xr-x root/root ./usr/bin/tavek
-rw-r--r-- root/root ./usr/share/man/man1/tavek.1.gz"
[ "$files" = "$want" ] || fail "the package holds
$files
instead of
$want"

dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x failed"
gzip -dc "$work/root/usr/share/man/man1/tavek.1.gz" | cmp -s - "$page" ||
    fail "the compressed page is not $page"
# The program in the package is the one of this version.
shown=$("$work/root/usr/bin/tavek" --version) || fail "the packaged program does not run"
[ "${shown#tavek "$version" }" != "$shown" ] || fail "the program says '$shown', the package $version"

# Every shared library the program needs comes from a package named in Depends.
depends=$(field Depends)
# The package names of Depends, one to a line, without versions and architectures.
named=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/:.*//; s/[[:space:]]//g' | grep -v '^$')
mapfile -t needed < <(objdump -p "$work/root/usr/bin/tavek" | awk '$1 == "NEEDED" {print $2}')
[ ${#needed[@]} -gt 0 ] || fail "the program needs no shared library: not what was built"
for lib in "${needed[@]}"; do
    owners=$(dpkg-query -S "*/$lib" 2>/dev/null | sed 's/: .*//; s/:[^,]*//g; s/, /\n/g' | sort -u)
    [ -n "$owners" ] || fail "no installed package holds $lib"
    found=
    for owner in $owners; do
        grep -Fqx -- "$owner" <<<"$named" && found=$owner
    done
    [ -n "$found" ] || fail "Depends ($depends) names no package of $lib ($owners)"
done
echo "ok: $(basename "$deb"): the program and its page; Depends: $depends"
