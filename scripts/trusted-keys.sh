#!/usr/bin/env bash
# usage: scripts/trusted-keys.sh BINARY [KEY...]
#
# Which public keys a built installer (or pkgtool) trusts, read from the binary itself, for
# any processor, stripped or not: the two keys are compiled in as 32-byte arrays, byte 0
# first, exactly as -DINSTALLER_LEGACY_PUBKEY and -DINSTALLER_EDDSA_PUBKEY give them.
#
# Says whether the project's test keys are in BINARY, and each KEY: 64 hex characters, as the
# cache variables take them, or a NAME=HEX line as `pkgtool keygen` prints, or a .pub file of
# `cmake --install`. With keys given, the exit status is 0 only when every one of them is in
# BINARY and neither test key is: the check before a release.
set -euo pipefail
[ $# -ge 1 ] || { sed -n 2p "$0" >&2; exit 2; }
binary=$1
shift
[ -f "$binary" ] || { echo "no such file: $binary" >&2; exit 2; }
test_legacy=931551d1b3cd00294d2f711a8df82dbd2157673d77f6ec05d8553df4665d5f7f
test_eddsa=f73a0c8b969ea998776d7d1647ff0ff1035576937d792e3f7face2c84fb65e51

# The whole file as one line of hex pairs; a key is found at a byte boundary only.
bytes=$(od -An -v -tx1 "$binary" | tr -d ' \n')
contains() {
  local offset
  for offset in $(grep -o -b -F "$1" <<< "$bytes" | cut -d: -f1); do
    [ $((offset % 2)) -ne 0 ] || return 0
  done
  return 1
}

status=0
for key in "$test_legacy" "$test_eddsa"; do
  name="test legacy key"
  [ "$key" = "$test_legacy" ] || name="test EdDSA key"
  if contains "$key"; then
    echo "$name $key: TRUSTED (tests/keys; never for a release)"
    [ $# -eq 0 ] || status=1
  else
    echo "$name $key: not trusted"
  fi
done
for given in "$@"; do
  key=$given
  [ ! -f "$given" ] || key=$(head -1 "$given")
  key=$(echo "${key#*=}" | tr 'A-F' 'a-f')
  if [[ ! $key =~ ^[0-9a-f]{64}$ ]]; then
    echo "not a key (64 hex characters): $given" >&2
    exit 2
  fi
  if contains "$key"; then
    echo "key $key: trusted"
  else
    echo "key $key: NOT TRUSTED"
    status=1
  fi
done
exit $status
