#!/usr/bin/env bash
# Makes the Debian package from a finished build, installs it with dpkg, runs
# the installed braxel and braxchk from PATH as an ordinary user on a small file, checks
# what it printed and wrote, then removes the package and checks it is gone.
# Needs root, dpkg-dev, file, man-db and python3.
#   packaging/check-deb.sh [BUILD_DIR]      (default: build)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
fail() { echo "check-deb: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"
deb=$build/braxel_${version}_$(dpkg --print-architecture).deb

rm -f "$build"/braxel_*.deb
(cd "$build" && cpack -G DEB)
[[ -f $deb ]] || fail "cpack did not make $deb"

depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "Depends lacks libc6 (shared-library scan failed?): '$depends'"
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
# The files every braxel package holds, whatever its architecture.
expected=$(sort "$(dirname "$0")/deb-contents.txt")
[[ $contents == "$expected" ]] || fail "package files:"$'\n'"$contents"$'\n'"expected:"$'\n'"$expected"

work=$(mktemp -d)
installed=0
cleanup() {
  ((installed)) && dpkg -r braxel >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

dpkg -i "$deb"
installed=1
[[ $(command -v braxel) == /usr/bin/braxel ]] || fail "braxel on PATH is '$(command -v braxel || true)'"

# The users who run it are not root.
chown 65534:65534 "$work"
printf abc > "$work/abc.txt"
set +e
(cd "$work" && setpriv --reuid=65534 --regid=65534 --clear-groups braxel abc.txt) > "$work/out.txt"
status=$?
set -e
((status == 0)) || fail "braxel abc.txt ended with status $status"

printf '\nGENERATION DE SEND.DAT POUR ZEK.EXE. COMPATIBLE DEMODULATEUR G3RUH\n\n********** BRAXEL V%s - LES DEVELOPPEURS DE BRAXEL**********\n\nCRC=867A\n' \
  "$version" > "$work/want.txt"
cmp -s "$work/out.txt" "$work/want.txt" || fail "console output:"$'\n'"$(cat "$work/out.txt")"

python3 - "$work/send.dat" <<'PY' || fail "send.dat is not the one frame expected for abc"
import sys
frame = (b"\x50" * 100 + bytes([0x39, 0x15, 0xED, 0x30]) + b"abc" + bytes(509)
         + bytes([0x86, 0x7A]) + b"\x50" * 150)
sys.exit(0 if open(sys.argv[1], "rb").read() == frame else 1)
PY

# The licence in Debian's machine-readable form, its text that of LICENSE.
python3 - /usr/share/doc/braxel/copyright "$(dirname "$0")/../LICENSE" <<'PY' || fail "/usr/share/doc/braxel/copyright does not hold LICENSE as Debian's copyright format"
import sys
paragraphs = open(sys.argv[1], encoding="utf-8").read().split("\n\n")
header, files = (dict(l.split(": ", 1) for l in p.splitlines() if not l.startswith(" ")) for p in paragraphs[:2])
body = [l for l in paragraphs[1].splitlines() if l.startswith(" ")]
text = "\n".join("" if l == " ." else l[1:] for l in body)
license = open(sys.argv[2], encoding="utf-8").read()
ok = (len(paragraphs) == 2
      and header.get("Format") == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
      and header.get("Upstream-Name") == "braxel" and files.get("Files") == "*"
      and files.get("Copyright") == "2026 The braxel developers" and files.get("License") == "Expat"
      and all(l.strip() for l in body)  # an empty line of the text is " ."
      and text.strip() and text.strip() in license and "Permission is hereby granted" in text)
sys.exit(0 if ok else 1)
PY

# braxchk checks that send.dat against the console output and rebuilds abc.
[[ $(command -v braxchk) == /usr/bin/braxchk ]] || fail "braxchk on PATH is '$(command -v braxchk || true)'"
set +e
(cd "$work" && setpriv --reuid=65534 --regid=65534 --clear-groups \
   braxchk --manifest out.txt --length 3 -o back.txt send.dat) > "$work/check.txt"
status=$?
set -e
((status == 0)) || fail "braxchk on abc's send.dat ended with status $status: $(cat "$work/check.txt")"
[[ $(cat "$work/back.txt") == abc ]] || fail "braxchk did not rebuild abc"
[[ $(command -v braxmod) == /usr/bin/braxmod ]] || fail "braxmod on PATH is '$(command -v braxmod || true)'"
(cd "$work" && braxmod send.dat && braxchk --audio --length 3 -o heard.txt send.wav > /dev/null) \
  || fail "braxmod's send.wav did not come back through braxchk --audio"
[[ $(cat "$work/heard.txt") == abc ]] || fail "braxchk --audio did not rebuild abc"

# Minimal images may keep dpkg from installing manual pages at all.
if grep -Eqs '^path-exclude[= ]+/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
  echo "check-deb: dpkg excludes /usr/share/man here; installed manual page not checked"
else
  [[ $(man -w braxel) == /usr/share/man/man1/braxel.1.gz ]] || fail "man -w braxel: '$(man -w braxel || true)'"
  page=$(MANWIDTH=80 MANPAGER=cat man braxel 2>"$work/man-err.txt")
  [[ $page == *"EXIT STATUS"* && $page == *"BRAXEL V$version"* ]] || fail "man braxel renders wrong"
  [[ ! -s $work/man-err.txt ]] || fail "man braxel: $(cat "$work/man-err.txt")"
  [[ $(man -w braxchk) == /usr/share/man/man1/braxchk.1.gz ]] || fail "man -w braxchk: '$(man -w braxchk || true)'"
  page=$(MANWIDTH=80 MANPAGER=cat man braxchk 2>"$work/man-err.txt")
  [[ $page == *"EXIT STATUS"* && $page == *"braxchk $version"* ]] || fail "man braxchk renders wrong"
  [[ ! -s $work/man-err.txt ]] || fail "man braxchk: $(cat "$work/man-err.txt")"
  [[ $(man -w braxmod) == /usr/share/man/man1/braxmod.1.gz ]] || fail "man -w braxmod: '$(man -w braxmod || true)'"
fi

dpkg -r braxel
installed=0
! dpkg-query -W -f='${Status}' braxel 2>/dev/null | grep -q 'install ok installed' || fail "braxel still installed"
[[ ! -e /usr/bin/braxel && ! -e /usr/bin/braxchk && ! -e /usr/bin/braxmod && ! -e /usr/share/man/man1/braxel.1.gz &&
   ! -e /usr/share/man/man1/braxchk.1.gz && ! -e /usr/share/doc/braxel ]] \
  || fail "files left behind after dpkg -r"
hash -r
! command -v braxel >/dev/null || fail "braxel still on PATH: $(command -v braxel)"

echo "check-deb: $(basename "$deb") installs, runs from PATH and removes cleanly"
