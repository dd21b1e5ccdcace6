#!/usr/bin/env bash
# usage: scripts/device-release.sh LEGACY_HEX EDDSA_HEX [BUILD_DIR]
#
# The router's installer with the production keys, in one command: the soft-float toolchain
# (scripts/cross-toolchain.sh) and the device's libraries (scripts/cross-libs.sh), both from
# the cache when they are there; then BUILD_DIR (default build-release) configured for the
# device with the two public keys (64 hex characters each, as `pkgtool keygen` printed them),
# without tests or benchmarks, and the installer built, checked for floating-point
# instructions, stripped, and checked to trust exactly the given keys and no test key. Leaves
# the CPack archive for the firmware build (usr/sbin/installer and the public keys).
#
# Test the same commit first with the test keys: bash scripts/cross-test.sh powerpc.
set -euo pipefail
[ $# -ge 2 ] && [ $# -le 3 ] || { sed -n 2p "$0" >&2; exit 2; }
legacy=$1 eddsa=$2 build=${3:-build-release}
cd "$(dirname "$0")/.."
for key in "$legacy" "$eddsa"; do
  [[ $key =~ ^[0-9a-fA-F]{64}$ ]] || { echo "a key is 64 hexadecimal characters, not '$key'" >&2; exit 2; }
done

toolchain=$(bash scripts/cross-toolchain.sh)
sysroot=${INSTALLER_SYSROOTS:-$PWD/.sysroots}/powerpc
PATH=$toolchain/bin:$PATH bash scripts/cross-libs.sh powerpc-linux-musl linux-ppc "$sysroot"

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc-linux-musl.cmake \
  -DINSTALLER_DEVICE_TOOLCHAIN="$toolchain" -DINSTALLER_TARGET_SYSROOT="$sysroot" \
  -DINSTALLER_TESTS=OFF -DINSTALLER_BENCH=OFF \
  -DINSTALLER_LEGACY_PUBKEY="$legacy" -DINSTALLER_EDDSA_PUBKEY="$eddsa"
cmake --build "$build" --target installer no_fpu_check
"$toolchain/bin/powerpc-linux-musl-strip" -o "$build/installer.stripped" "$build/installer"
bash scripts/trusted-keys.sh "$build/installer.stripped" "$legacy" "$eddsa"
(cd "$build" && cpack > /dev/null)
echo "== $build/installer.stripped: $(stat -c %s "$build/installer.stripped") bytes; archive:" \
  "$(ls "$build"/orvane-installer-*.tar.gz)"
