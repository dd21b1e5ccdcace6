#!/usr/bin/env bash
# usage: scripts/cross-compare.sh WORKDIR PKGTOOL HOST_INSTALLER TARGET_INSTALLER [EMULATOR...]
#
# Packages made by the host's pkgtool (little-endian files, as every package is) are installed
# by the host's installer into one root and by the target's installer (run through EMULATOR
# when given) into another: by standard input, then by an upgrade from the download directory
# (a newer version, a package that depends on it, a bundle). The two roots must end up
# byte-identical (contents, file types, permission bits, link texts), and both installers must
# say the same and exit alike, also when listing. Run as root (the installer enters its root).
#
# HW_VARIANT (default 2) is the hardware variant both sides install for: the host's installer
# is told through INSTALLER_HW_VARIANT; a device build asks its processor instead, so the
# emulator must emulate one of that variant.
set -euo pipefail
[ $# -ge 4 ] || { sed -n 2p "$0" >&2; exit 2; }
work=$1 pkgtool=$2 host=$3 target=$4
shift 4
emulator=("$@")
repo=$(cd "$(dirname "$0")/.." && pwd)
key=$repo/tests/keys/test-signing.key
variant=${HW_VARIANT:-2}
export SOURCE_DATE_EPOCH=1700000000
mkdir -p "$work"
cd "$work"

# The package contents: nested directories, permission bits, an empty file, files larger than
# the inflate window and the copy chunk, names with spaces, a link, and a file per variant.
make_tree() {
  local dir=$1 salt=$2
  rm -rf "$dir"
  mkdir -p "$dir/bin" "$dir/etc/deep/er" "$dir/lib/with space"
  printf '#!/bin/sh\necho %s\n' "$salt" > "$dir/bin/tool"
  chmod 0755 "$dir/bin/tool"
  : > "$dir/etc/empty"
  printf 'setting=%s\n' "$salt" > "$dir/etc/deep/er/conf"
  chmod 0600 "$dir/etc/deep/er/conf"
  head -c 300000 /dev/urandom > "$dir/lib/random.bin"
  awk -v salt="$salt" 'BEGIN { for (i = 0; i < 4000; i++) print salt, "line", i }' > "$dir/lib/with space/text file"
  printf 'variant one\n' > "$dir/lib/board1"
  printf 'variant two\n' > "$dir/lib/board2"
  printf 'variant three\n' > "$dir/lib/board3"
  ln -s tool "$dir/bin/alias"
}

make_tree tree-a1 first
cp -a tree-a1 tree-a2
printf 'second\n' > tree-a2/etc/empty
rm tree-a2/lib/board3
make_tree tree-b b

# --pack-ignored: the trees' link and directory entries go in, for both installers to pass over.
"$pkgtool" build --name alpha --version 7.15.3 --arch i386 --dep system:7.0 --provides api:7.15 \
  --variant lib/board1=1 --variant lib/board2=2 --variant lib/board3=3 --pack-ignored --key "$key" --output alpha-1.npk tree-a1
"$pkgtool" build --name alpha --version 7.16beta2 --dep system:7.0:8.0 --provides api:7.16:8.0:5 \
  --conflicts oldalpha:1.0 --variant lib/board1=1 --variant lib/board2=2 --sha256 --pack-ignored --key "$key" --output alpha-2.npk tree-a2
"$pkgtool" build --name beta --version 6.45.2 --dep alpha:7.16beta1 --note "a note" \
  --signature-size 68 --pack-ignored --output beta.npk tree-b
"$pkgtool" sign --key "$key" beta.npk
"$pkgtool" build --name system --version 7.16 --key "$key" --output system.npk
"$pkgtool" build --name gamma --version 1.2 --pack-ignored --key "$key" --output gamma.npk tree-b
"$pkgtool" build --name delta --version 1.3 --key "$key" --output delta.npk
"$pkgtool" bundle --name extras --version 7.16 --default-disabled delta --key "$key" --output extras.npk \
  gamma.npk delta.npk

rm -rf host-root target-root
for root in host-root target-root; do
  # The installer creates no directories of a package: the device's flash has them.
  mkdir -p "$root/flash/var/pdb" "$root/rw/pckg/.download" "$root/ram" "$root/flash/bin" "$root/flash/etc/deep/er" \
    "$root/flash/lib/with space"
done
env_vars=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin INSTALLER_HW_VARIANT="$variant")

# run <name> <args...> (standard input from $input): both installers, same outcome.
failed=0
run() {
  local name=$1
  shift
  local host_status=0 target_status=0
  "${env_vars[@]}" "$host" -r "$work/host-root" "$@" < "$input" > "$name.host.out" 2> "$name.host.err" ||
    host_status=$?
  "${env_vars[@]}" "${emulator[@]}" "$target" -r "$work/target-root" "$@" < "$input" > "$name.target.out" \
    2> "$name.target.err" || target_status=$?
  if [ "$host_status" != "$target_status" ]; then
    echo "FAIL $name: exit status $host_status on the host, $target_status on the target"
    failed=1
  fi
  for stream in out err; do
    # Packages are found in directory order, which two roots need not share.
    if ! cmp -s "$name.host.$stream" "$name.target.$stream" &&
      ! cmp -s <(LC_ALL=C sort "$name.host.$stream") <(LC_ALL=C sort "$name.target.$stream"); then
      echo "FAIL $name: standard ${stream}put differs"
      diff "$name.host.$stream" "$name.target.$stream" | head -20 || true
      failed=1
    fi
  done
  echo "   $name: exit $host_status on both"
}

input=system.npk; run install-system -
input=alpha-1.npk; run install-alpha-1 -
for board in 1 2 3; do
  # Each side's tree is checked against the other's below; this one against the variant.
  installed=no wanted=no
  [ ! -s "host-root/flash/lib/board$board" ] || installed=yes
  [ "$board" != "$variant" ] || wanted=yes
  if [ $installed != $wanted ]; then
    echo "FAIL: lib/board$board installed: $installed, for hardware variant $variant"
    failed=1
  fi
done
for root in host-root target-root; do
  cp alpha-2.npk beta.npk extras.npk "$root/rw/pckg/.download/"
done
input=/dev/null; run upgrade
run show --show

# The whole trees: type, permission bits, size and link text of every entry, then contents.
describe() { (cd "$1" && find . -printf '%y %m %s %p -> %l\n' | LC_ALL=C sort); }
if ! diff <(describe host-root) <(describe target-root); then
  echo "FAIL: the installed trees differ in their entries"
  failed=1
elif ! diff -r --no-dereference host-root target-root; then
  echo "FAIL: the installed trees differ in contents"
  failed=1
fi
for name in system alpha beta extras gamma delta; do
  if ! grep -q "^$name " show.host.out; then
    echo "FAIL: $name is not listed as installed"
    failed=1
  fi
done
if [ $failed -ne 0 ]; then
  echo "== installs differ between the host and the target (files kept in $work)"
  exit 1
fi
echo "== identical: $(describe host-root | wc -l) entries installed alike"
