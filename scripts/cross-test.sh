#!/usr/bin/env bash
# Cross-builds the project for another processor and runs its whole test suite there:
#   powerpc  the device (32-bit big-endian PowerPC): every program static on musl, soft float,
#            every test under qemu as an e500v2 core (no floating-point unit at all)
#   i386     32-bit little-endian, every test natively
#   s390x    64-bit big-endian, every test under qemu user-mode emulation (not in "all": the
#            device stage runs the whole suite big-endian; see the README)
#   all      powerpc and i386
# Then packages built by the host's pkgtool are installed by the host's installer into one
# root and by the target's installer into another; the two trees must be byte-identical. The
# device's installer does this under each processor family of the router (e300c3, e500v2,
# 460exb), for the hardware variant that processor gives.
#
# What is missing is installed with apt-get (Debian): the cross compilers and qemu. For s390x
# and i386, the target's OpenSSL, zlib, GoogleTest and JSON packages are unpacked into a sysroot of
# their own (.sysroots/<arch>, or $INSTALLER_SYSROOTS/<arch>) so that the host's packages are
# never touched (Debian's s390x and amd64 archives do not always carry the same versions,
# which multiarch co-installation requires). Debian has no packages for the device: its
# toolchain (scripts/cross-toolchain.sh) and its zlib, libsodium and OpenSSL
# (scripts/cross-libs.sh) are built from Debian's sources and kept in a cache outside the
# clone, and GoogleTest is built from Debian's copy of its source.
#
# Exit status 77: a stage could not even start because the Debian archive cannot be reached
# (its tools cannot be installed, its sources not fetched, and nothing is cached). A toolchain
# or library that cannot be built, or a test that fails, is an error.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
jobs=${JOBS:-$(nproc)}
sysroots=${INSTALLER_SYSROOTS:-$repo/.sysroots}
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

usage() { echo "usage: scripts/cross-test.sh <powerpc|i386|s390x|all>" >&2; exit 2; }
[ $# -eq 1 ] || usage

updated=0
apt_update() {
  if [ $updated -eq 0 ]; then
    # A source that cannot be reached (one unrelated to Debian) must not stop the rest.
    $sudo_cmd apt-get update -q || echo "== apt-get update reported errors; going on" >&2
    updated=1
  fi
}

# Installs the host packages that are not installed yet.
need_host_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    apt_update
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}" || return 1
  fi
}

# A stage whose tools cannot be had is skipped (status 77) only when the archive itself cannot
# be reached; when it can, the failure is the project's and fails the run.
setup_failed() {
  if $sudo_cmd apt-get update -q > /dev/null 2>&1; then
    echo "== cross-test: the archive answers, yet the tools for $1 could not be installed or built" >&2
    exit 1
  fi
  echo "== cross-test: the Debian archive cannot be reached: the tools for $1 cannot be had; $1 NOT TESTED" >&2
  exit 77
}

# make_sysroot <debian arch> <multiarch triplet> <cross compiler triplet> <package>...
# Unpacks the packages of that architecture into $sysroots/<arch> and lends it the cross
# toolchain's C and C++ runtime, so that an emulator given "-L <sysroot>" finds the loader
# and every library there. A stamp naming the packages keeps the work for the next run.
make_sysroot() {
  local arch=$1 triplet=$2 cross=$3
  shift 3
  local root=$sysroots/$arch
  local stamp="$*"
  if [ -f "$root/.packages" ] && [ "$(cat "$root/.packages")" = "$stamp" ]; then
    return
  fi
  echo "== preparing the $arch sysroot in $root"
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $sudo_cmd dpkg --add-architecture "$arch"
    updated=0
  fi
  apt_update
  local downloads
  downloads=$(mktemp -d)
  chmod 0777 "$downloads"  # apt drops to its own user for downloading
  local names=()
  # A package named with its architecture (the header-only ones are "all") is taken as named.
  for p in "$@"; do
    case $p in *:*) names+=("$p") ;; *) names+=("$p:$arch") ;; esac
  done
  (cd "$downloads" && apt-get download -q "${names[@]}") || { rm -rf "$downloads"; return 1; }
  rm -rf "$root"
  mkdir -p "$root/lib"
  for deb in "$downloads"/*.deb; do dpkg-deb -x "$deb" "$root"; done
  rm -rf "$downloads"
  # Absolute links ("libz.so -> /lib/<triplet>/libz.so.1") must stay inside the sysroot.
  find "$root" -type l | while read -r link; do
    target=$(readlink "$link")
    case $target in /*) ln -sfn "$root$target" "$link" ;; esac
  done
  for file in /usr/"$cross"/lib/*; do
    [ -e "$root/lib/$(basename "$file")" ] || ln -s "$file" "$root/lib/$(basename "$file")"
  done
  chmod -R a+rX "$root"
  echo "$stamp" > "$root/.packages"
}

target_packages=(libssl-dev libssl3 zlib1g-dev zlib1g libgtest-dev libgmock-dev nlohmann-json3-dev:all)

# prepare <arch>: host packages and sysroot; sets toolchain, sysroot, emulator, build type
# and the processors and hardware variants the comparison installs for.
prepare() {
  build_type=RelWithDebInfo
  toolchain_options=()
  compare_cpus=()
  case $1 in
    s390x)
      need_host_packages cmake ninja-build g++ g++-s390x-linux-gnu qemu-user-static libssl-dev zlib1g-dev \
        nlohmann-json3-dev || setup_failed "$1"
      make_sysroot s390x s390x-linux-gnu s390x-linux-gnu "${target_packages[@]}" || setup_failed "$1"
      toolchain=cmake/toolchains/s390x-linux-gnu.cmake
      sysroot=$sysroots/s390x
      emulator=(qemu-s390x-static -L "$sysroot")
      ;;
    i386)
      # The 32-bit programs run on the host's own 32-bit C and C++ runtime.
      need_host_packages cmake ninja-build g++ g++-i686-linux-gnu libc6-i386 lib32stdc++6 lib32gcc-s1 \
        libssl-dev zlib1g-dev nlohmann-json3-dev || setup_failed "$1"
      make_sysroot i386 i386-linux-gnu i686-linux-gnu "${target_packages[@]}" || setup_failed "$1"
      toolchain=cmake/toolchains/i686-linux-gnu.cmake
      sysroot=$sysroots/i386
      emulator=()
      ;;
    powerpc)
      need_host_packages cmake ninja-build qemu-user-static googletest dpkg-dev make perl nlohmann-json3-dev \
        autoconf automake libtool || setup_failed "$1"
      sysroot=$sysroots/powerpc
      local status=0 start=$SECONDS
      device_toolchain=$(bash scripts/cross-toolchain.sh) || status=$?
      [ $status -ne 77 ] || setup_failed "$1"
      [ $status -eq 0 ] || { echo "== $1: the toolchain could not be built" >&2; exit $status; }
      echo "== $1: toolchain ready in $((SECONDS - start)) s: $device_toolchain"
      start=$SECONDS
      PATH=$device_toolchain/bin:$PATH bash scripts/cross-libs.sh powerpc-linux-musl linux-ppc "$sysroot" || status=$?
      [ $status -ne 77 ] || setup_failed "$1"
      [ $status -eq 0 ] || { echo "== $1: the libraries could not be built" >&2; exit $status; }
      echo "== $1: libraries ready in $((SECONDS - start)) s"
      # The JSON library (pkgtool, tests) is headers only: the host's copy serves the target.
      mkdir -p "$sysroot/usr/include" "$sysroot/usr/share/cmake"
      cp -a /usr/include/nlohmann "$sysroot/usr/include/"
      cp -a /usr/share/cmake/nlohmann_json "$sysroot/usr/share/cmake/"
      toolchain=cmake/toolchains/powerpc-linux-musl.cmake
      toolchain_options=(-DINSTALLER_DEVICE_TOOLCHAIN="$device_toolchain")
      build_type=MinSizeRel
      # The programs are static. Each processor family of the router gives its own hardware
      # variant, which the host's installer is told.
      compare_cpus=("e300c3 1" "e500v2 2" "460exb 3")
      emulator=(qemu-ppc-static -cpu e500v2)
      ;;
    *) usage ;;
  esac
}

# The host's pkgtool and installer, for the comparison: the host build in $HOST_BUILD (default
# "build", configured here when it is not yet), brought up to date for just these two.
host_build=${HOST_BUILD:-build}
build_host_tools() {
  [ -f "$host_build/build.ninja" ] || cmake -S . -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$host_build" -j "$jobs" --target pkgtool installer
}

# compare_installs <arch> <build dir>: a package made on the host installs identically, under
# each processor the target names (the hardware variant 2 where it names none).
compare_installs() {
  local arch=$1 build=$2
  build_host_tools
  local runs=("${compare_cpus[@]}")
  [ ${#runs[@]} -gt 0 ] || runs=("- 2")
  local run cpu variant work
  for run in "${runs[@]}"; do
    read -r cpu variant <<< "$run"
    local through=("${emulator[@]}")
    [ "$cpu" = - ] || through=(qemu-ppc-static -cpu "$cpu")
    echo "== $arch: installing host-built packages with the host and the $arch installer${through[*]:+ (${through[*]})}," \
      "hardware variant $variant"
    work=$(mktemp -d)
    HW_VARIANT=$variant bash scripts/cross-compare.sh "$work" "$repo/$host_build/pkgtool" \
      "$repo/$host_build/installer" "$repo/$build/installer" "${through[@]}"
    rm -rf "$work"
  done
}

run_one() {
  local arch=$1
  local begin=$SECONDS
  prepare "$arch"
  local build=build-$arch
  local start=$SECONDS
  # CMake takes a toolchain file's first flags only when a build directory is new: one made
  # with another version of the file starts afresh.
  local stamp
  stamp=$(cat cmake/toolchains/*.cmake | sha256sum | cut -c1-16)
  if [ -f "$build/CMakeCache.txt" ] && [ "$(cat "$build/.toolchain" 2>/dev/null)" != "$stamp" ]; then
    echo "== $arch: $build was made with other toolchain files; starting it afresh"
    rm -rf "$build"
  fi
  mkdir -p "$build"
  echo "$stamp" > "$build/.toolchain"
  echo "== $arch: configure and build in $build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE="$build_type" \
    -DINSTALLER_BENCH=OFF ${sysroot:+-DINSTALLER_TARGET_SYSROOT="$sysroot"} "${toolchain_options[@]}"
  cmake --build "$build" -j "$jobs"
  local built=$SECONDS
  echo "== $arch: test"
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
  local tested=$SECONDS
  compare_installs "$arch" "$build"
  echo "== $arch: setup $((start - begin)) s, build $((built - start)) s, tests $((tested - built)) s," \
    "comparison $((SECONDS - tested)) s, all $((SECONDS - begin)) s"
}

# Each stage in a process of its own: one that cannot start (77) does not keep the next from
# running (a subshell would run with errexit off, as the left side of "||").
case $1 in
  all)
    overall=0
    for arch in powerpc i386; do
      status=0
      bash "$0" "$arch" || status=$?
      if [ $status -eq 77 ]; then
        [ $overall -ne 0 ] || overall=77
      elif [ $status -ne 0 ]; then
        exit $status
      fi
    done
    exit $overall
    ;;
  s390x | i386 | powerpc) run_one "$1" ;;
  *) usage ;;
esac
