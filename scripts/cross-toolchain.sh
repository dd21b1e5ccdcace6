#!/usr/bin/env bash
# usage: scripts/cross-toolchain.sh
#   Prints the directory of a powerpc-linux-musl cross toolchain (its bin/ holds
#   powerpc-linux-musl-gcc, -g++, -ar, -strip, ...), building it first when it is not cached.
#
# The device's processors differ in their floating-point unit: the e300 and 460 cores have the
# classic one, the e500 cores have none (they have SPE instead). A program that is to start on
# all of them may hold no floating-point instruction at all, and neither Debian's powerpc C
# library nor its libgcc qualify. This toolchain is soft-float from the bottom up: GCC 12 from
# Debian's gcc-12-source package, configured for powerpc-linux-musl with --with-float=soft,
# musl from Debian's source package built with it, then libgcc, libstdc++ and libatomic; the
# assembler and linker are Debian's powerpc binutils under powerpc-linux-musl-* names.
# C and C++ only, static only: no multilib, bootstrap, sanitizers, OpenMP or quadmath.
#
# The toolchain is kept in the same cache as the cross libraries, $INSTALLER_CROSS_CACHE
# (default /var/cache/orvane-cross, or ~/.cache/orvane-cross for a user who cannot write
# there), under a key naming the GCC, binutils and musl versions and a digest of this recipe:
# a machine builds it once (about 15 minutes on 2 cores, 4 GB of disk while building,
# 150 MB after), and any clone reuses it. The cache may be deleted at any time.
#
# Exit status 77: musl's source cannot be had (the archive is unreachable) and no earlier
# build of this recipe is cached. Any other failure is an error.
set -euo pipefail
shopt -s inherit_errexit
[ $# -eq 0 ] || { sed -n 2,4p "$0" >&2; exit 2; }
cd "$(dirname "$0")/.."
target=powerpc-linux-musl
jobs=${JOBS:-$(nproc)}
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
# shellcheck source=scripts/debian-sources.sh
source scripts/debian-sources.sh

cache=${INSTALLER_CROSS_CACHE:-/var/cache/orvane-cross}
if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/orvane-cross
  mkdir -p "$cache"
fi

host_packages=(gcc-12-source binutils-powerpc-linux-gnu g++ make perl dpkg-dev xz-utils patch
  libgmp-dev libmpfr-dev libmpc-dev flex bison m4)
missing=()
for p in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}" >&2
  $sudo_cmd apt-get update -q >&2 || echo "== apt-get update reported errors; going on" >&2
  if ! DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}" >&2; then
    echo "== the toolchain's host packages cannot be installed from the archive" >&2
    exit 77
  fi
fi

# Flash is small: the target libraries are optimised for size, each function and datum in a
# section of its own for the programs' --gc-sections, and without debug information.
target_flags="-Os -g0 -ffunction-sections -fdata-sections"

binutils_tools=(addr2line ar as c++filt elfedit ld ld.bfd nm objcopy objdump ranlib readelf size strings strip)

# Debian's powerpc binutils serve any 32-bit PowerPC ELF target; the musl names let GCC's
# configure and driver find them as their own.
link_binutils() {
  local prefix=$1 tool
  mkdir -p "$prefix/bin" "$prefix/$target/bin"
  for tool in "${binutils_tools[@]}"; do
    ln -sfn "/usr/bin/powerpc-linux-gnu-$tool" "$prefix/bin/$target-$tool"
    ln -sfn "/usr/bin/powerpc-linux-gnu-$tool" "$prefix/$target/bin/$tool"
  done
}

unpack_gcc() {
  local dir=$1 tarball
  tarball=$(ls /usr/src/gcc-12/gcc-12*.tar.xz)
  # Only C and C++ are built: the runtimes of the other languages, the Ada front end and the
  # compiler's test programs stay packed (three quarters of the files). The other front ends
  # stay: the compiler's build reads their hook and option definitions; so do its self-test
  # inputs and the libraries' test directories, which configure scripts ask for.
  tar -xf "$tarball" -C "$dir" --exclude='*/gcc/testsuite/g*' --exclude='*/gcc/testsuite/c-c++-common/*' \
    --exclude='*/gcc/testsuite/jit.dg/*' --exclude='*/gcc/testsuite/obj*' --exclude='*/libgo/*' --exclude='*/libphobos/*' \
    --exclude='*/libgfortran/*' --exclude='*/gcc/ada/*' --exclude='*/gnattools/*' --exclude='*/libada/*' \
    --exclude='*/libsanitizer/*' --exclude='*/libgomp/*' --exclude='*/libquadmath/*'
  mv "$dir"/gcc-12* "$dir/gcc"
  # Debian's tarball carries its manuals as stubs; without Debian's own fix the build stops
  # in s-tm-texi, comparing the generated hook documentation with the stub.
  patch -d "$dir/gcc" -p2 -s < /usr/src/gcc-12/patches/gcc-gfdl-build.diff
}

# musl 1.2.3's soft-float longjmp loads the hardware capabilities through r4, which holds the
# value setjmp is to return: setjmp then returns an address instead (a loop that never ends
# where the value decides). r6 is as free as r4 and holds nothing.
mend_musl() {
  local src=$1 file=$1/src/setjmp/powerpc/longjmp.S
  if grep -q '^1:	mflr 4' "$file"; then
    sed -i -e 's/^1:	mflr 4$/1:	mflr 6/' -e 's/^	lwz 5, 0(4)$/	lwz 5, 0(6)/' \
      -e 's/^	lwzx 4, 4, 5$/	lwzx 6, 6, 5/' -e 's/^	andis\. 4, 4, 0x80$/	andis. 6, 6, 0x80/' "$file"
    ! grep -qE '^1:	mflr 4|lwzx 4, 4, 5|andis\. 4, 4' "$file" || { echo "== musl's longjmp was not mended" >&2; return 1; }
  fi
  # Ours is static: the dynamic loader's own sources are never built, and none of musl's code
  # may use the floating-point unit.
  grep -q 'NO_FPRS' "$src/src/setjmp/powerpc/setjmp.S"
}

build_gcc_compiler() {
  local src=$1 build=$2 prefix=$3
  mkdir -p "$build"
  (
    cd "$build"
    AR_FOR_TARGET=$prefix/bin/$target-ar AS_FOR_TARGET=$prefix/bin/$target-as \
      LD_FOR_TARGET=$prefix/bin/$target-ld NM_FOR_TARGET=$prefix/bin/$target-nm \
      OBJDUMP_FOR_TARGET=$prefix/bin/$target-objdump RANLIB_FOR_TARGET=$prefix/bin/$target-ranlib \
      STRIP_FOR_TARGET=$prefix/bin/$target-strip READELF_FOR_TARGET=$prefix/bin/$target-readelf \
      "$src/configure" --target=$target --prefix="$prefix" --with-sysroot="$prefix/sysroot" \
      --enable-languages=c,c++ --with-float=soft --without-long-double-128 --enable-secureplt \
      --disable-multilib --disable-bootstrap --disable-shared --disable-nls --disable-lto --disable-plugin \
      --disable-libsanitizer --disable-libgomp --disable-libquadmath --disable-libssp --disable-libitm \
      --disable-libvtv --disable-decimal-float --disable-libstdcxx-pch --disable-libstdcxx-verbose \
      --disable-gcov --disable-gnu-indirect-function --enable-tls --enable-threads=posix --disable-werror \
      --with-pkgversion="Orvane device toolchain" \
      CFLAGS="-O2 -g0" CXXFLAGS="-O2 -g0" CFLAGS_FOR_TARGET="$target_flags" CXXFLAGS_FOR_TARGET="$target_flags" \
      > configure.log 2>&1
    # The compiler's self-tests are GCC's own concern, not this recipe's: skipped.
    make -j "$jobs" all-gcc SELFTEST_TARGETS= > make-gcc.log 2>&1 || { tail -40 make-gcc.log; exit 1; }
    make install-gcc > install-gcc.log 2>&1
  )
}

build_musl() {
  local src=$1 prefix=$2
  (
    cd "$src"
    CC=$prefix/bin/$target-gcc AR=$prefix/bin/$target-ar RANLIB=$prefix/bin/$target-ranlib \
      CFLAGS="$target_flags" ./configure --target=$target --prefix=/usr --syslibdir=/lib --disable-shared \
      > configure.log 2>&1
    make -j "$jobs" > make.log 2>&1 || { tail -40 make.log; exit 1; }
    make DESTDIR="$prefix/sysroot" install > install.log 2>&1
  )
}

build_gcc_libraries() {
  local build=$1
  (
    cd "$build"
    make -j "$jobs" all-target-libgcc all-target-libstdc++-v3 all-target-libatomic > make-libs.log 2>&1 ||
      { tail -40 make-libs.log; exit 1; }
    make install-target-libgcc install-target-libstdc++-v3 install-target-libatomic > install-libs.log 2>&1
  )
}

# What is left is what compiling needs: no manuals, no debug information.
trim() {
  local prefix=$1 file
  rm -rf "$prefix/share" "$prefix/include"
  find "$prefix/bin" "$prefix/libexec" -type f -perm -u+x | while read -r file; do
    strip "$file" 2>/dev/null || true  # the host's programs; scripts stay as they are
  done
  find "$prefix" -name '*.a' -print0 | xargs -0 "$prefix/bin/$target-strip" -g
  find "$prefix" -name '*.la' -delete
}

# The toolchain works as the device needs it, or it is not kept: setjmp returns what longjmp
# gave it, an exception crosses a function, and no classic floating-point instruction is in
# anything linked. Each processor family of the device runs it, where qemu is at hand.
check_toolchain() {
  local prefix=$1 dir
  dir=$(mktemp -d)
  cat > "$dir/check.cpp" <<'CPP'
#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <string>
static std::jmp_buf where;
static volatile int rounds = 0;
[[gnu::noinline]] static void jump(int value) { std::longjmp(where, value); }
[[gnu::noinline]] static void raise(const std::string& what) { throw std::runtime_error(what); }
int main() {
  int value = setjmp(where);
  if (value != rounds) { std::printf("setjmp returned %d, not %d\n", value, rounds); return 1; }
  if (rounds < 3) { rounds = rounds + 1; jump(rounds); }
  try { raise("caught"); } catch (const std::exception& e) { std::printf("%s %d\n", e.what(), value); }
  return 0;
}
CPP
  "$prefix/bin/$target-g++" -Os -static -Wl,-z,max-page-size=4096 -o "$dir/check" "$dir/check.cpp"
  "$prefix/bin/$target-objdump" -d "$dir/check" > "$dir/check.s"
  if grep -qE $'\t(lf[sd]|stf[sd]|lfdu|stfdu|lfsu|stfsu|lfdx|stfdx|fmr|fadd|fmul|mffs|mtfsf|mtfsb|fcmp|fctiw)' "$dir/check.s"; then
    echo "== the toolchain emits classic floating-point instructions" >&2
    rm -rf "$dir"
    return 1
  fi
  if command -v qemu-ppc-static > /dev/null; then
    local cpu output
    for cpu in e300c3 e500v2 460exb; do
      output=$(timeout 60 qemu-ppc-static -cpu "$cpu" "$dir/check") || { echo "== check failed under $cpu: $output" >&2; rm -rf "$dir"; return 1; }
      [ "$output" = "caught 3" ] || { echo "== check under $cpu printed: $output" >&2; rm -rf "$dir"; return 1; }
    done
  fi
  rm -rf "$dir"
}

recipe_digest() {
  {
    echo "$target_flags" "${binutils_tools[*]}"
    declare -f link_binutils unpack_gcc mend_musl build_gcc_compiler build_musl build_gcc_libraries trim
  } | sha256sum | cut -c1-12
}

gcc_version=$(dpkg-query -W -f='${Version}' gcc-12-source)
binutils_version=$(dpkg-query -W -f='${Version}' binutils-powerpc-linux-gnu)
key_prefix=toolchain-$target-gcc${gcc_version//:/_}-binutils${binutils_version//:/_}
digest=$(recipe_digest)

have_sources || add_source_entries
musl_versions=$(versions_of musl)
if [ -z "$musl_versions" ]; then
  # No source index (an archive that cannot be reached): whatever this recipe built before.
  entry=$(ls -dt "$cache/$key_prefix-musl"*"-$digest" 2>/dev/null | head -1 || true)
  [ -n "$entry" ] && [ -f "$entry/.complete" ] && { echo "$entry"; exit 0; }
  echo "== no source of musl can be had, and no toolchain of this recipe is cached" >&2
  exit 77
fi
for version in $musl_versions; do
  entry=$cache/$key_prefix-musl${version//:/_}-$digest
  if [ -f "$entry/.complete" ]; then
    echo "== toolchain cached in $entry" >&2
    echo "$entry"
    exit 0
  fi
done

# One build at a time on this machine: a second run waits for the first and takes its result.
exec 9> "$cache/.toolchain.lock"
flock 9
work=$(mktemp -d "$cache/.build-XXXXXX")
# A failed build leaves its logs beside the cache, and nothing else.
keep_logs() {
  local status=$?
  if [ $status -ne 0 ]; then
    rm -rf "$cache/toolchain-logs" && mkdir -p "$cache/toolchain-logs"
    (cd "$work" && find build musl -name '*.log' -exec cp --parents {} "$cache/toolchain-logs/" \;) 2>/dev/null || true
    echo "== toolchain build failed; its logs are in $cache/toolchain-logs" >&2
  fi
  rm -rf "$work"
}
trap keep_logs EXIT
mkdir -p "$work/musl"
musl_version=$(fetch_newest musl "$work/musl" "$cache/unfetchable") || {
  echo "== no version of musl could be fetched" >&2
  exit 77
}
entry=$cache/$key_prefix-musl${musl_version//:/_}-$digest
if [ -f "$entry/.complete" ]; then
  echo "$entry"
  exit 0
fi
start=$SECONDS
prefix=$work/prefix
echo "== building the $target toolchain (GCC $gcc_version, binutils $binutils_version, musl $musl_version) into $entry" >&2
mend_musl "$work/musl/src"
link_binutils "$prefix"
make -C "$work/musl/src" ARCH=powerpc prefix=/usr DESTDIR="$prefix/sysroot" install-headers > /dev/null
unpack_gcc "$work"
echo "== GCC unpacked in $((SECONDS - start)) s; compiling the compiler" >&2
build_gcc_compiler "$work/gcc" "$work/build" "$prefix"
echo "== compiler built at $((SECONDS - start)) s; musl" >&2
build_musl "$work/musl/src" "$prefix"
echo "== musl built at $((SECONDS - start)) s; libgcc, libstdc++, libatomic" >&2
build_gcc_libraries "$work/build"
trim "$prefix"
# GCC finds its sysroot and libraries relative to itself: the tree may move into the cache.
link_binutils "$prefix"
check_toolchain "$prefix"
echo "GCC $gcc_version, binutils $binutils_version, musl $musl_version, $target_flags" > "$prefix/.complete"
chmod -R a+rX "$prefix"
mv -T "$prefix" "$entry" 2>/dev/null || true
echo "== toolchain built in $((SECONDS - start)) s ($(du -sh "$entry" | cut -f1))" >&2
echo "$entry"
