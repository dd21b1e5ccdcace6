#!/usr/bin/env bash
# usage: scripts/check-no-fpu.sh OBJDUMP PROGRAM...
#
# Fails when a program holds a classic PowerPC floating-point instruction. The e500 cores of
# hardware variants 2 and 4 have no such unit: one of these instructions, reached, stops the
# program with an illegal instruction (or, where the kernel emulates the unit, traps on every
# use). The device is built soft-float from the C library up, so none may appear anywhere;
# SPE instructions (ev...) are not classic ones, and musl runs them only where the kernel
# reports SPE.
set -euo pipefail
[ $# -ge 2 ] || { sed -n 2p "$0" >&2; exit 2; }
objdump=$1
shift
# Loads and stores of FP registers, every FP arithmetic, move, compare and conversion (their
# mnemonics, and only theirs, begin with "f"), and the FP status and control register moves.
pattern=$'\t(lf[sd]|stf[sd])(u|x|ux)?[ \t]|\tstfiwx[ \t]|\tf[a-z]+\\.?[ \t]|\tm(ffs|tfsf|tfsfi|tfsb[01]|crfs)\\.?[ \t]'
status=0
for program in "$@"; do
  if found=$("$objdump" -d --no-show-raw-insn "$program" | grep -E "$pattern" | head -5) && [ -n "$found" ]; then
    echo "error: $program holds classic floating-point instructions, which the e500 cores lack:" >&2
    echo "$found" >&2
    status=1
  fi
done
exit $status
