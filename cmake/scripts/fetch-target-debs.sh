#!/usr/bin/env bash
# Unpacks Debian packages built for another architecture into
# build-target-libs/ARCH/ in the source tree, where the ARM toolchain files
# look for the target's libraries besides the cross compiler's own.  Nothing
# is installed on this system: the package lists of ARCH are fetched
# alongside this system's own, the packages downloaded and unpacked with
# dpkg-deb.  Needs root (for the package lists) and dpkg.
#   cmake/scripts/fetch-target-debs.sh ARCH PACKAGE...
#   cmake/scripts/fetch-target-debs.sh arm64 libbenchmark-dev libbenchmark1debian
set -euo pipefail
(($# >= 2)) || { echo "usage: $0 ARCH PACKAGE..." >&2; exit 2; }
arch=$1
shift
dest=$(cd "$(dirname "$0")/../.." && pwd)/build-target-libs/$arch
archs=$(dpkg --print-architecture),$arch
apt_opts=(-q -o "APT::Architectures=$archs")

pkgs=()
for p in "$@"; do pkgs+=("$p:$arch"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt downloads as its own user (_apt), who must be able to write here;
# else it warns that it downloads unsandboxed, as root.
chmod 755 "$work"
if id -u _apt >/dev/null 2>&1; then chown _apt "$work"; fi
if ! (cd "$work" && apt-get "${apt_opts[@]}" download "${pkgs[@]}" 2>/dev/null); then
  apt-get "${apt_opts[@]}" update
  (cd "$work" && apt-get "${apt_opts[@]}" download "${pkgs[@]}")
fi
rm -rf "$dest"
mkdir -p "$dest"
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$dest"; done
echo "fetch-target-debs: $* for $arch unpacked in $dest"
