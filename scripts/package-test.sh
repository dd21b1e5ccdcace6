#!/usr/bin/env bash
# Builds the Debian package of the project (cpack -G DEB), installs it with dpkg -i, checks
# that the installed programs, manuals and keys work and are where a distribution keeps them,
# and removes the package again. Needs root (or sudo) for dpkg. BUILD_DIR: default
# build-package/, a release build without tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-package}
name=orvane-installer
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

echo "== configure and build ($build/)"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DINSTALLER_TESTS=OFF -DINSTALLER_BENCH=OFF >/dev/null
cmake --build "$build" -j 2

work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then $sudo_cmd dpkg -r "$name" >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}

echo "== cmake --install into a staging directory"
cmake --install "$build" --prefix "$work/stage" >/dev/null
for f in sbin/installer bin/pkgtool share/man/man8/installer.8 share/man/man1/pkgtool.1 \
  share/bash-completion/completions/pkgtool share/$name/keys/legacy.pub share/$name/keys/eddsa.pub; do
  [ -f "$work/stage/$f" ] || fail "cmake --install did not install $f"
done
if grep -rqi private "$work/stage/share/$name/keys"; then fail "a private key was installed"; fi

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/${name}_*.deb | head -1)
[ -f "$deb" ] || fail "cpack made no .deb"
dpkg-deb --field "$deb" Package Version Depends

echo "== dpkg -i $deb"
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
  fail "$name is already installed; remove it first (dpkg -r $name)"
fi
$sudo_cmd dpkg -i "$deb"
installed=1

echo "== the installed programs run"
[ -x /usr/sbin/installer ] && [ -x /usr/bin/pkgtool ] || fail "programs missing after dpkg -i"
usage=$(/usr/sbin/installer --no-such-option)
[ "$usage" = "usage: installer [-q] [-r <root>] [-]" ] || fail "installer printed '$usage'"
/usr/bin/pkgtool --help >/dev/null || fail "pkgtool --help"
man -w installer >/dev/null && man -w pkgtool >/dev/null || fail "manuals not found by man"
# The packaged installer trusts the keys it ships: a package signed with the matching (test)
# keys installs into a scratch device root.
mkdir -p "$work/tree/bin" "$work/root/flash/var/pdb" "$work/root/ram/pdb" "$work/root/rw/pckg/.download"
echo hello >"$work/tree/bin/hello"
/usr/bin/pkgtool build --name hello --version 7.16 --key tests/keys/test-signing.key \
  --output "$work/hello.npk" "$work/tree"
keys=/usr/share/$name/keys
if [ "$(sed -n 's/^eddsa-public //p' $keys/eddsa.pub)" = "$(sed -n 's/^eddsa-public //p' tests/keys/test-signing.key)" ]; then
  /usr/bin/pkgtool verify "$work/hello.npk"
  /usr/bin/pkgtool verify --key $keys/legacy.pub --key $keys/eddsa.pub "$work/hello.npk" ||
    fail "pkgtool verify does not take the installed public keys"
  [ "$(/usr/sbin/installer --version | tail -n 2)" = "$(/usr/bin/pkgtool keys $keys/legacy.pub $keys/eddsa.pub | sed 's/^[^:]*: //')" ] ||
    fail "installer --version and pkgtool keys disagree on the installed keys"
  /usr/sbin/installer -q -r "$work/root" - <"$work/hello.npk" || fail "the installed installer refused a test package"
  [ "$(cat "$work/root/flash/bin/hello")" = hello ] || fail "the package's file was not installed"
  /usr/sbin/installer -r "$work/root" --show | grep -q '^hello ' || fail "--show does not list the package"
else
  echo "(this build trusts other keys than the test keys: skipping the install check)"
fi

echo "== dpkg -r $name"
$sudo_cmd dpkg -r "$name"
installed=0
[ ! -e /usr/sbin/installer ] && [ ! -e /usr/bin/pkgtool ] && [ ! -e /usr/share/$name ] || fail "files left after dpkg -r"
echo "package-test: OK"
