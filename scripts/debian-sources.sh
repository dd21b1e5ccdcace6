# Sourced by the scripts that build from Debian's source packages (scripts/cross-libs.sh,
# scripts/cross-toolchain.sh). Expects sudo_cmd ("" when root) to be set.
#
# The sources come from the Debian archive the machine already uses: a deb-src entry is added
# for it when none is there.

have_sources() { [ -n "$(apt-cache showsrc zlib 2>/dev/null | sed -n 's/^Version: //p')" ]; }

# A deb-src twin of each Debian archive entry the machine has (deb822 .sources files and
# one-line .list files alike), then the archive's source indexes.
add_source_entries() {
  local lists=/etc/apt/sources.list.d
  local sources=$lists/orvane-deb-src.sources oneline=$lists/orvane-deb-src.list
  echo "== adding deb-src entries for the machine's Debian archives ($lists/orvane-deb-src.*)" >&2
  local files=()
  for f in "$lists"/*.sources; do [ -f "$f" ] && [ "$f" != "$sources" ] && files+=("$f"); done
  if [ ${#files[@]} -gt 0 ]; then
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb([ \n]|$)/ && /URIs:[^\n]*debian/ && !/deb-src/ && !/(^|\n)Enabled: *no/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "${files[@]}" | $sudo_cmd tee "$sources" > /dev/null
  fi
  files=()
  for f in /etc/apt/sources.list "$lists"/*.list; do [ -f "$f" ] && [ "$f" != "$oneline" ] && files+=("$f"); done
  if [ ${#files[@]} -gt 0 ]; then
    local entries
    entries=$(sed -n 's/^[[:space:]]*deb\([[:space:]].*debian.*\)$/deb-src\1/p' "${files[@]}")
    [ -z "$entries" ] || echo "$entries" | $sudo_cmd tee "$oneline" > /dev/null
  fi
  # A source that cannot be reached (one unrelated to Debian) must not stop the rest.
  $sudo_cmd apt-get update -q >&2 || echo "== apt-get update reported errors; going on" >&2
}

# The versions of a source package the archive offers, newest first.
versions_of() {
  local sorted=() v i
  while read -r v; do
    i=${#sorted[@]}
    sorted+=("$v")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "${sorted[i - 1]}" lt "$v"; do
      sorted[i]=${sorted[i - 1]}
      i=$((i - 1))
    done
    sorted[i]=$v
  done < <(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  [ ${#sorted[@]} -eq 0 ] || printf '%s\n' "${sorted[@]}"
}

# fetch <package> <version> <dir>: the unpacked source (Debian's patches applied) in <dir>/src.
fetch() {
  local package=$1 version=$2 dir=$3
  chmod 0777 "$dir"  # apt drops to its own user for downloading
  (cd "$dir" && apt-get source -q --download-only "$package=$version" > fetch.log 2>&1) || return 1
  dpkg-source -x "$dir"/*.dsc "$dir/src" > "$dir/unpack.log" 2>&1
}

# fetch_newest <package> <dir> <refused-dir>: the newest version whose files the archive serves,
# unpacked into <dir>/src; prints that version. A version whose files were not served is not
# asked for again for a day (a mark in <refused-dir>). Status 77: no version could be had.
fetch_newest() {
  local package=$1 dir=$2 refused_dir=$3 version refused
  for version in $(versions_of "$package"); do
    refused=$refused_dir/$package=${version//:/_}
    if [ -n "$(find "$refused" -mmin -1440 2>/dev/null)" ]; then
      echo "== $package $version: its source could not be fetched today; trying an older one" >&2
      continue
    fi
    if fetch "$package" "$version" "$dir"; then
      echo "$version"
      return 0
    fi
    echo "== $package $version: its source cannot be fetched; trying an older one" >&2
    mkdir -p "$refused_dir" && touch "$refused"
    rm -rf "${dir:?}"/* 
  done
  return 77
}
