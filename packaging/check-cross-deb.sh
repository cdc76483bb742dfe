#!/usr/bin/env bash
# Makes the Debian package of an ARM cross-build, checks its architecture,
# dependencies and files, unpacks it (dpkg-deb -x: a foreign package cannot
# be installed here) and runs the packaged braxel under qemu-user as an
# ordinary user on a set of inputs, comparing send.dat, the console and the
# exit status with the native build's.  Needs root, dpkg-dev, binutils,
# qemu-user-static and python3.
#   packaging/check-cross-deb.sh ARCH BUILD_DIR NATIVE_BUILD_DIR
#   packaging/check-cross-deb.sh arm64 build-arm64 build
set -euo pipefail

(($# == 3)) || { echo "usage: $0 ARCH BUILD_DIR NATIVE_BUILD_DIR" >&2; exit 2; }
arch=$1
build=$(cd "$2" && pwd)
native=$(cd "$3" && pwd)/braxel
native_chk=$(cd "$3" && pwd)/braxchk
fail() { echo "check-cross-deb ($arch): $*" >&2; exit 1; }
case $arch in
  arm64) qemu=(qemu-aarch64-static -L /usr/aarch64-linux-gnu) machine=AArch64 ;;
  armhf) qemu=(qemu-arm-static -L /usr/arm-linux-gnueabihf) machine=ARM ;;
  *) fail "no qemu known for this architecture" ;;
esac
[[ -x $native ]] || fail "no native braxel at $native"
[[ -x $native_chk ]] || fail "no native braxchk at $native_chk"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"
deb=$build/braxel_${version}_$arch.deb
rm -f "$build"/braxel_*.deb
(cd "$build" && cpack -G DEB)
[[ -f $deb ]] || fail "cpack did not make $deb"

[[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libgcc-s1 libstdc++6; do
  [[ $depends == *"$lib ("* ]] || fail "Depends lacks $lib: '$depends'"
done
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
# The files every braxel package holds, whatever its architecture.
expected=$(sort "$(dirname "$0")/deb-contents.txt")
[[ $contents == "$expected" ]] || fail "package files:"$'\n'"$contents"$'\n'"expected:"$'\n'"$expected"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/bin/braxel
program_chk=$work/root/usr/bin/braxchk
for p in "$program" "$program_chk"; do
  readelf -h "$p" | grep -q "Machine: *$machine" || fail "packaged $(basename "$p") is not for $machine"
done

# The libc6 version in Depends covers the newest glibc symbol version the
# program asks for.
needs=$(readelf -V "$program" | grep -oE 'GLIBC_[0-9]+(\.[0-9]+)+' | sed 's/GLIBC_//' | sort -uV | tail -1)
declared=$(sed -nE 's/.*libc6 \(>= ([0-9.]+)\).*/\1/p' <<<"$depends")
[[ -n $needs && -n $declared ]] || fail "cannot compare glibc versions (needs '$needs', declared '$declared')"
dpkg --compare-versions "$declared" ge "$needs" || fail "Depends says libc6 >= $declared but the program needs $needs"

# Inputs: none, one short frame, exactly one block, a partial second frame,
# and a few hundred frames of random bytes; then the error paths.
mkdir -p "$work/in"
: > "$work/in/empty"
printf abc > "$work/in/abc.txt"
head -c 512 /dev/urandom > "$work/in/block"
head -c 1000 /dev/urandom > "$work/in/k1000"
head -c 300001 /dev/urandom > "$work/in/random"
chown -R 65534:65534 "$work"
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)

run() {  # run WHO DIR ARGS...: console and status into DIR
  local who=$1 dir=$2
  shift 2
  mkdir -p "$dir" && chown 65534:65534 "$dir"
  local cmd=("$native")
  [[ $who == native ]] || cmd=("${qemu[@]}" "$program")
  set +e
  (cd "$dir" && "${nobody[@]}" "${cmd[@]}" "$@") > "$dir/console" 2> "$dir/stderr"
  echo $? > "$dir/status"
  set -e
}

cases=(empty abc.txt block k1000 random missing-file no-argument)
for name in "${cases[@]}"; do
  args=("$work/in/$name")
  [[ $name == no-argument ]] && args=()
  run native "$work/native/$name" "${args[@]}"
  run packaged "$work/packaged/$name" "${args[@]}"
  for f in console status stderr send.dat; do
    a=$work/native/$name/$f b=$work/packaged/$name/$f
    if [[ -e $a || -e $b ]]; then
      cmp -s "$a" "$b" || fail "$name: $f differs from the native build's"
    fi
  done
done
[[ $(cat "$work/packaged/random/status") == 0 && -s $work/packaged/random/send.dat ]] \
  || fail "the packaged program did not frame the random input"
[[ $(cat "$work/packaged/no-argument/status") != 0 ]] || fail "no argument gave status 0"

# braxchk on the random input's send.dat and listing, rebuilt, as the
# native braxchk does.
for who in native packaged; do
  dir=$work/$who/random
  cmd=("$native_chk")
  [[ $who == native ]] || cmd=("${qemu[@]}" "$program_chk")
  set +e
  (cd "$dir" && "${nobody[@]}" "${cmd[@]}" --json --manifest console --length 300001 -o back send.dat) \
    > "$dir/check" 2>&1
  echo $? > "$dir/check-status"
  set -e
done
for f in check check-status back; do
  cmp -s "$work/native/random/$f" "$work/packaged/random/$f" || fail "braxchk: $f differs from the native build's"
done
[[ $(cat "$work/packaged/random/check-status") == 0 ]] || fail "packaged braxchk: $(tail -1 "$work/packaged/random/check")"
cmp -s "$work/packaged/random/back" "$work/in/random" || fail "packaged braxchk did not rebuild the random input"

echo "check-cross-deb: $(basename "$deb") ($depends) runs under qemu as the native build does: ${cases[*]}"
