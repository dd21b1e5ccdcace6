#!/usr/bin/env bash
# usage: scripts/cross-libs.sh COMPILER_TRIPLET OPENSSL_TARGET SYSROOT
#   e.g. PATH=$(scripts/cross-toolchain.sh)/bin:$PATH \
#        scripts/cross-libs.sh powerpc-linux-musl linux-ppc .sysroots/powerpc
#
# Static zlib, libsodium and OpenSSL libcrypto 3 for a target that Debian has no packages of
# (the device), built from Debian's own source packages with the cross compiler
# COMPILER_TRIPLET-gcc and put into SYSROOT (usr/include, usr/lib) for the toolchain file to
# find, with the kernel's interface headers for the processor. The device's programs use zlib and libsodium; OpenSSL serves the tests' reference
# arithmetic alone.
#
# Only what installer and pkgtool use is built: no shared objects, programs, tests or engines,
# and only the algorithms they need (see build_openssl). Each library is kept in a cache
# outside the clone, $INSTALLER_CROSS_CACHE (default /var/cache/orvane-cross, or
# ~/.cache/orvane-cross for a user who cannot write there), under a key naming the source
# package's version, the compiler triplet and a digest of the compiler, the target's C library
# and the recipe: a second run, from any clone, reuses them; a new source version, compiler
# or recipe builds anew. The cache may be deleted at any time.
#
# The sources come from the Debian archive the machine already uses: a deb-src entry is added
# for it when none is there. The newest version whose files can be fetched is used; a version
# whose files the archive does not serve is not asked for again for a day (zlib's security
# update, for one, is listed but not always served: the release before it is taken then).
set -euo pipefail
shopt -s inherit_errexit
[ $# -eq 3 ] || { sed -n 2,4p "$0" >&2; exit 2; }
triplet=$1 openssl_target=$2 sysroot=$3
jobs=${JOBS:-$(nproc)}
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
# shellcheck source=scripts/debian-sources.sh
source "$(dirname "$0")/debian-sources.sh"

cache=${INSTALLER_CROSS_CACHE:-/var/cache/orvane-cross}
if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/orvane-cross
  mkdir -p "$cache"
fi

# Flash is small: optimised for size, each function and datum in a section of its own so that
# the programs' linker (--gc-sections) keeps only what they reach, and no unwind tables (no
# exception passes through C code; they were 5% of the installer).
target_cflags="-Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables"

# What the built libraries depend on besides their source: the compiler, the target's C
# library headers, and the recipe (the build functions as bash reads them, without comments).
toolchain_digest() {
  {
    "$triplet-gcc" --version | head -1
    # A toolchain of the cache names its own key (versions and recipe digest) in its sysroot.
    "$triplet-gcc" -print-sysroot
    local arch
    arch=$(dpkg-architecture -t "$triplet" -q DEB_HOST_ARCH 2>/dev/null || echo "$triplet")
    dpkg-query -W -f='${Package} ${Version}\n' "libc6-dev-$arch-cross" 2>/dev/null || true
    echo "$target_cflags"
    declare -f build_zlib build_libsodium build_openssl
  } | sha256sum | cut -c1-12
}

build_zlib() {
  local src=$1 prefix=$2
  (
    cd "$src"
    CHOST=$triplet CC=$triplet-gcc AR=$triplet-ar RANLIB=$triplet-ranlib CFLAGS=$target_cflags \
      ./configure --static --prefix=/usr > configure.log
    make -j "$jobs" libz.a > make.log
  )
  mkdir -p "$prefix/usr/include" "$prefix/usr/lib"
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/usr/include/"
  cp "$src/libz.a" "$prefix/usr/lib/"
}

# The device's Ed25519, SHA-256 and SHA-512, and the arithmetic modulo the group order that
# pkgtool's legacy signer needs (crypto_core_ed25519, which the "minimal" build leaves out).
# Debian's source is the release's git tree: configure is generated first. Stack protection
# stays off, as in the rest of the device's code.
build_libsodium() {
  local src=$1 prefix=$2
  (
    cd "$src"
    autoreconf -fi > autoreconf.log 2>&1
    CC=$triplet-gcc AR=$triplet-ar RANLIB=$triplet-ranlib CFLAGS=$target_cflags \
      ./configure --host="$triplet" --prefix=/usr --disable-shared --enable-static --disable-pie \
      --disable-ssp --disable-asm > configure.log 2>&1
    make -C src/libsodium -j "$jobs" > make.log 2>&1 || { tail -30 make.log; exit 1; }
    make -C src/libsodium DESTDIR="$prefix" install > install.log 2>&1
  )
  rm -rf "$prefix/usr/lib/pkgconfig" "$prefix/usr/lib/libsodium.la"
}

# installer needs SHA-1, SHA-256 and Ed25519 verification; pkgtool and the tests also sign
# with Ed25519 (SHA-512, random numbers), and the curve tests use big numbers. Everything
# else OpenSSL can leave out is left out: protocols, other ciphers, digests and public-key
# kinds, certificates' extras, engines, loadable modules, error texts.
#
# What its options cannot leave out, its algorithm tables still name, and a static program
# keeps everything a table names: the built-in providers' tables (RSA, NIST curves, SHA-3,
# AES modes, MACs, KDFs, key encoders and decoders, ...) and the tables of the older key
# methods. Those tables keep only the implementations named in keep below; the source is
# edited, not patched, so that the recipe holds across Debian's 3.0 updates.
build_openssl() {
  local src=$1 prefix=$2 build=$1/../build
  local keep=(
    ossl_sha1_functions ossl_sha224_functions ossl_sha256_functions ossl_sha384_functions
    ossl_sha512_functions
    ossl_drbg_ctr_functions ossl_aes256ctr_functions ossl_aes256ecb_functions  # the default DRBG
    ossl_seed_src_functions
    ossl_ed25519_signature_functions ossl_ed25519_keymgmt_functions
    ossl_ed25519_asn1_meth ossl_ed25519_pkey_method
  )
  (
    IFS=,
    perl -i - "${keep[*]}" "$src/providers/defltprov.c" "$src/providers/baseprov.c" \
      "$src/crypto/asn1/standard_methods.h" "$src/crypto/evp/pmeth_lib.c" <<'PERL'
# In each algorithm table, an entry naming an implementation (ossl_...) that is not kept is
# dropped, as are the generated encoder, decoder and store lists; the rest stays as it is.
my %keep = map { $_ => 1 } split /,/, shift @ARGV;
my ($table, $entry, $depth) = (0, "", 0);
while (<>) {
  if (/^static (const )?(OSSL_ALGORITHM\w*|EVP_PKEY_ASN1_METHOD \*|pmeth_fn) ?\w+\[\] = \{/) { $table = 1; print; next }
  if ($table && /^\};/) { $table = 0; print; next }
  if (!$table) { print; next }
  next if /#include "(encoders|decoders|stores)\.inc"/;
  if ($entry eq "" && !/^\s*(\{|ALGC?\(|&?ossl_)/) { print; next }
  $entry .= $_;
  $depth += () = /[({]/g;
  $depth -= () = /[)}]/g;
  # An entry ends where its brackets close, or with its comma where it has none.
  next if $depth > 0 || ($entry !~ /[({]/ && !/,\s*$/);
  my ($implementation) = $entry =~ /\b(ossl_\w+)/;
  print $entry if !defined $implementation || $keep{$implementation};
  ($entry, $depth) = ("", 0);
}
PERL
  )
  # No assembler: its processor probe for PowerPC holds a floating-point instruction, and the
  # device may hold none (the tests' reference arithmetic needs no speed).
  local options=(
    no-asm no-shared no-pic no-module no-dso no-engine no-legacy no-tests no-deprecated no-autoload-config
    no-autoalginit
    no-err no-filenames no-secure-memory no-ui-console no-async no-comp no-sock
    no-ssl no-tls no-dtls no-srp no-psk no-srtp no-nextprotoneg no-ocsp no-cms no-ts no-ct no-cmp
    no-rfc3779 no-multiblock
    no-aria no-bf no-camellia no-cast no-chacha no-poly1305 no-des no-idea no-rc2 no-rc4 no-seed
    no-sm4 no-ocb no-siv
    no-blake2 no-md4 no-mdc2 no-rmd160 no-sm3 no-whirlpool no-siphash no-scrypt
    no-dh no-dsa no-ec2m no-ecdsa no-ecdh no-sm2 no-gost
  )
  mkdir -p "$build"
  (
    cd "$build"
    CFLAGS="$target_cflags -DOPENSSL_SMALL_FOOTPRINT" perl "$src/Configure" "$openssl_target" --cross-compile-prefix="$triplet-" \
      --prefix=/usr --libdir=lib "${options[@]}" > configure.log
    make -j "$jobs" build_generated > make.log
    make -j "$jobs" libcrypto.a >> make.log
  )
  mkdir -p "$prefix/usr/include/openssl" "$prefix/usr/lib"
  cp "$src"/include/openssl/*.h "$prefix/usr/include/openssl/"
  cp "$build"/include/openssl/*.h "$prefix/usr/include/openssl/"  # the generated ones
  cp "$build/libcrypto.a" "$prefix/usr/lib/"
}

digest=$(toolchain_digest)

# library <package>: the cache entry of the package's newest fetchable version, built now when
# it is not there yet. Prints its path.
library() {
  local package=$1 version entry work
  local versions
  versions=$(versions_of "$package")
  if [ -z "$versions" ]; then
    # No source index (an archive that cannot be reached): whatever this recipe built before.
    entry=$(ls -dt "$cache/$package-"*"-$triplet-$digest" 2>/dev/null | head -1 || true)
    [ -n "$entry" ] && { echo "$entry"; return 0; }
    echo "== no source of $package can be had" >&2
    return 77
  fi
  for version in $versions; do
    entry=$cache/$package-${version//:/_}-$triplet-$digest
    if [ -f "$entry/.complete" ]; then
      echo "== $package $version for $triplet: cached in $entry" >&2
      echo "$entry"
      return 0
    fi
    # A version whose files the archive did not serve is not asked for again for a day.
    local refused=$cache/unfetchable/$package=${version//:/_}
    if [ -n "$(find "$refused" -mmin -1440 2>/dev/null)" ]; then
      echo "== $package $version: its source could not be fetched today; trying an older one" >&2
      continue
    fi
    work=$(mktemp -d)
    if ! fetch "$package" "$version" "$work"; then
      echo "== $package $version: its source cannot be fetched; trying an older one" >&2
      mkdir -p "$cache/unfetchable" && touch "$refused"
      rm -rf "$work"
      continue
    fi
    echo "== building $package $version for $triplet into $entry" >&2
    local start=$SECONDS
    # This runs inside "$(...) ||", where errexit is off: the build's product is what tells.
    if ! "build_$package" "$work/src" "$work/prefix" >&2 || ! ls "$work/prefix/usr/lib/"*.a > /dev/null 2>&1; then
      echo "== $package $version could not be built (its logs: $work/src)" >&2
      return 1
    fi
    echo "$package $version, $("$triplet-gcc" --version | head -1), $target_cflags" > "$work/prefix/.complete"
    chmod -R a+rX "$work/prefix"
    # Another run may have finished the same entry meanwhile: the first one stays.
    mv -T "$work/prefix" "$entry" 2>/dev/null || true
    rm -rf "$work"
    echo "== $package built in $((SECONDS - start)) s" >&2
    echo "$entry"
    return 0
  done
  echo "== no version of $package could be fetched" >&2
  return 77
}

have_sources || add_source_entries
have_sources || echo "== no deb-src index; only cached libraries can be used" >&2
# Status 77: a source could not be had (no archive); a build that fails is an error.
zlib=$(library zlib) || exit $?
libsodium=$(library libsodium) || exit $?
openssl=$(library openssl) || exit $?

# The kernel's interface headers (<linux/...>, <asm/...>), which a C library such as musl does
# not bring: Debian's cross package of them for the processor serves any C library. Kept in the
# cache too, so that a machine without the archive still has the last one it fetched.
arch=${triplet%%-*}
headers_package=linux-libc-dev-$arch-cross
headers_deb=""
headers_dir=$cache/debs
mkdir -p "$headers_dir"
download=$(mktemp -d)
chmod 0777 "$download"  # apt drops to its own user for downloading
if (cd "$download" && apt-get download -q "$headers_package" > /dev/null 2>&1); then
  mv "$download"/*.deb "$headers_dir/"
fi
rm -rf "$download"
headers_deb=$(ls -t "$headers_dir/${headers_package}_"*.deb 2>/dev/null | head -1 || true)
if [ -z "$headers_deb" ]; then
  echo "== $headers_package cannot be had" >&2
  exit 77
fi

# The sysroot is the union of the entries; a stamp naming them keeps it for the next run.
stamp="$zlib $libsodium $openssl $headers_deb"
if [ -f "$sysroot/.libraries" ] && [ "$(cat "$sysroot/.libraries")" = "$stamp" ]; then
  exit 0
fi
rm -rf "$sysroot"
mkdir -p "$sysroot/usr"
cp -a "$zlib/usr/." "$libsodium/usr/." "$openssl/usr/." "$sysroot/usr/"
unpacked=$(mktemp -d)
dpkg-deb -x "$headers_deb" "$unpacked"
cp -a "$unpacked/usr/$arch-linux-gnu/include/." "$sysroot/usr/include/"
rm -rf "$unpacked"
echo "$stamp" > "$sysroot/.libraries"
echo "== $triplet libraries in $sysroot"
