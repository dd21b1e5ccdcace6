#!/usr/bin/env bash
# Installs what building and testing need, when it is missing (Debian packages).
# "--fuzz" adds clang-14 and its sanitizer runtimes for fuzz/run.sh; "--valgrind" adds valgrind
# for scripts/valgrind.sh. Neither is needed by the normal build or CI.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libssl-dev zlib1g-dev nlohmann-json3-dev libgtest-dev libgmock-dev
  libbenchmark-dev)
for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    --valgrind) packages+=(valgrind) ;;
    *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
