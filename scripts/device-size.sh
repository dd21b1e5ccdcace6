#!/usr/bin/env bash
# usage: scripts/device-size.sh MAP_FILE
#
# What takes a device program's bytes, from the linker's map (link with -Wl,-Map=FILE): the
# input sections the program keeps, summed by where they come from (each static library, and
# the project's own modules by folder), largest first. Sections that take no file space
# (.bss, .sbss, .tbss) are left out, so the sum is close to the stripped size.
set -euo pipefail
[ $# -eq 1 ] || { sed -n 2p "$0" >&2; exit 2; }
awk '
  function hex(text,   value, i, digit) {
    value = 0
    for (i = 3; i <= length(text); i++) {
      digit = index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
      value = value * 16 + digit
    }
    return value
  }
  /^Linker script and memory map/ { inside = 1; next }
  !inside { next }
  # An output section: only those that take file space count.
  /^\.[A-Za-z_.]+/ { output = $1; counting = output !~ /^\.(bss|sbss|tbss|comment|debug|stab|note\.gnu\.build-id)/ }
  {
    # An input section line: [name] address size origin; the name may stand on the line before.
    if (NF >= 3 && $(NF - 2) ~ /^0x/ && $(NF - 1) ~ /^0x/ && $NF !~ /^0x/) {
      origin = $NF
      size = hex($(NF - 1))
      if (!counting || size == 0) next
      part = origin
      if (origin ~ /\.a\(/) {
        sub(/\(.*/, "", part)
        n = split(part, pieces, "/")
        part = pieces[n]
        # The project'"'"'s own libraries live in the build tree: named by their folder.
        if (origin ~ /CMakeFiles|\/build[^\/]*\//) part = "project: " pieces[n - 1] "/" pieces[n]
      } else {
        n = split(part, pieces, "/")
        part = "object: " pieces[n]
      }
      total[part] += size
      all += size
    }
  }
  END {
    for (p in total) printf "%9d  %s\n", total[p], p | "sort -rn"
    close("sort -rn")
    printf "%9d  all kept input sections\n", all
  }
' "$1"
