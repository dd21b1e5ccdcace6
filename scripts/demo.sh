#!/usr/bin/env bash
# A tour of the installer on a demo device root under demo/ (git-ignored): builds the two
# programs, makes and signs sample packages with the project's TEST keys, installs one from
# standard input, upgrades from the download directory, carries out a scheduled disable and
# lists the result. Runs as root (chroot) or as any user (the installer then enters a user
# namespace of its own for -r). Set BUILD_DIR to use another build directory than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
demo=demo
root=demo/root
keys=tests/keys/test-signing.key

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
say() { printf '   %s\n' "$@"; }
unexpected=0
# Shows a command, runs it, and shows its exit status, which should be 0 ...
run() { expecting 0 "$@"; }
# ... or the one given first.
expecting() {
  local expected=$1 status=0
  shift
  printf '\033[36m$'; printf ' %q' "$@"; printf '\033[0m\n'
  "$@" || status=$?
  printf '   (exit status %d)\n' "$status"
  if [ "$status" -ne "$expected" ]; then
    printf '   \033[31mUNEXPECTED: the demo expected exit status %d\033[0m\n' "$expected"
    unexpected=1
  fi
  return 0
}
installer() { run "$build/installer" -r "$root" "$@"; }
pkgtool() { "$build/pkgtool" "$@"; }

step "1. Build installer and pkgtool ($build/)"
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  say "Configuring $build/ (cmake, once) ..."
  cmake -S . -B "$build" "${generator[@]}" -DINSTALLER_TESTS=OFF -DINSTALLER_BENCH=OFF >/dev/null
fi
say "Compiling: a few minutes the first time, at once when nothing changed. The build's own" \
    "progress follows."
cmake --build "$build" --target installer pkgtool -j 2
say "built $build/installer and $build/pkgtool"

step "2. A device root in demo/root"
rm -rf "$demo"
mkdir -p "$root"/flash/var/pdb "$root"/flash/var/pckg "$root"/flash/rw/pckg "$root"/ram/pdb \
  "$root"/rw/pckg/.download "$demo"/src "$demo"/out
say "/flash             persistent flash: installed files, the package database /flash/var/pdb/," \
    "                   the post-log /flash/postlog" \
    "/ram               RAM disk: scheduled actions /ram/pdb/<name>/schedule, a saved /ram/MANIFEST" \
    "/rw/pckg/.download where the system puts downloaded packages for an upgrade" \
    "The installer works on this tree when started with -r demo/root."
if [ "$(id -u)" -eq 0 ]; then
  say "Running as root: the installer changes its root (chroot) to demo/root."
else
  say "Running as $(id -un): the installer enters a user namespace of its own to change its root."
fi

step "3. Sample packages, signed with the TEST keys of tests/keys"
# Three small packages: the base system, and routing and wireless, which need it.
mkdir -p "$demo"/src/system/etc "$demo"/src/system/bin "$demo"/src/routing/bin "$demo"/src/wireless/etc
echo "Orvane demo 7.16" >"$demo"/src/system/etc/version
printf '#!/bin/sh\necho hello from the system package\n' >"$demo"/src/system/bin/hello
chmod 755 "$demo"/src/system/bin/hello
printf '#!/bin/sh\necho routing daemon\n' >"$demo"/src/routing/bin/routed
chmod 755 "$demo"/src/routing/bin/routed
echo "country=none" >"$demo"/src/wireless/etc/wireless.conf
cat >"$demo"/src/routing.meta <<'EOF'
# pkgtool build --metadata: one "key value" per line, the keys are build's options
name routing
version 7.16
dep system:7.16
note dynamic routing
EOF
export SOURCE_DATE_EPOCH=1700000000   # build time of every package: reproducible bytes
sign=(--key "$keys")
run "$build/pkgtool" build --name system --version 7.16 --note "base system" "${sign[@]}" \
  --output "$demo"/out/system-7.16.npk "$demo"/src/system
run "$build/pkgtool" build --metadata "$demo"/src/routing.meta "${sign[@]}" \
  --output "$demo"/out/routing-7.16.npk "$demo"/src/routing
run "$build/pkgtool" build --name wireless --version 7.16 --dep system:7.16 --note "wireless drivers" \
  "${sign[@]}" --output "$demo"/out/wireless-7.16.npk "$demo"/src/wireless
echo "Orvane demo 7.16.1" >"$demo"/src/system/etc/version
run "$build/pkgtool" build --name system --version 7.16.1 --note "base system" "${sign[@]}" \
  --output "$demo"/out/system-7.16.1.npk "$demo"/src/system
say "What a package holds (pkgtool inspect; --json gives the same for scripts):"
pkgtool inspect "$demo"/out/routing-7.16.npk | sed 's/^/   | /'
say "Its signatures, checked as the installer checks them:"
run "$build/pkgtool" verify "$demo"/out/routing-7.16.npk
say "What changed between the two system packages (pkgtool diff):"
expecting 1 "$build/pkgtool" diff "$demo"/out/system-7.16.npk "$demo"/out/system-7.16.1.npk

step "4. Install the system package from standard input"
say "'-' reads one package from standard input; files are staged, then committed to /flash."
installer - <"$demo"/out/system-7.16.npk
echo
say "/flash now holds:"
(cd "$root" && find flash -type f | sort | sed 's/^/   \//')

step "5. A tampered package is refused"
cp "$demo"/out/wireless-7.16.npk "$demo"/out/tampered.npk
printf 'X' | dd of="$demo"/out/tampered.npk bs=1 seek=60 conv=notrunc status=none
say "One byte of its note changed: the signature no longer matches. The installer reports every" \
    "failed signature as a broken package, and installs nothing of it."
expecting 1 "$build/installer" -r "$root" - <"$demo"/out/tampered.npk
say "pkgtool verify tells why:"
expecting 1 "$build/pkgtool" verify "$demo"/out/tampered.npk

step "6. Upgrade from the download directory"
cp "$demo"/out/system-7.16.1.npk "$demo"/out/routing-7.16.npk "$demo"/out/wireless-7.16.npk \
  "$root"/rw/pckg/.download/
say "A plain run (no '-') installs the newest acceptable packages found in /rw/pckg/.download/," \
    "in dependency order: system 7.16.1 first, as routing and wireless need it; the \"installed\"" \
    "lines at the end name the order."
installer
echo
rm -f "$root"/rw/pckg/.download/*.npk   # the system clears its downloads after an upgrade
cat "$root"/flash/etc/version | sed 's/^/   \/flash\/etc\/version: /'

step "7. Schedule a disable, and let the next run carry it out"
mkdir -p "$root"/ram/pdb/wireless
echo disable >"$root"/ram/pdb/wireless/schedule
say "Other parts of the system leave requests in /ram/pdb/<name>/schedule" \
    "(uninstall, enable, disable); every run of the installer carries them out."
installer
rm -f "$root"/ram/pdb/wireless/schedule
say "wireless is disabled: its database directory holds a \"disabled\" file naming who chose it:"
sed 's/^/   \/flash\/var\/pdb\/wireless\/disabled: /' "$root"/flash/var/pdb/wireless/disabled

step "8. What is installed"
installer --show
echo
say "The same from outside the device, as support staff read a copy of a router's flash:"
run "$build/pkgtool" status --root "$root"
say "The post-log of the runs (/flash/postlog):"
sed 's/^/   | /' "$root"/flash/postlog

step "Done"
say "Everything above happened in demo/root; run this script again to start afresh." \
    "Tests: bash scripts/test.sh.  Manuals: man/installer.8, man/pkgtool.1."
exit "$unexpected"
