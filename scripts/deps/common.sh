# Helpers of scripts/setup for the libraries cross-built from Debian source
# packages. A library is a recipe scripts/deps/<source package>.sh that
# defines vel_recipe_build SRC PREFIX TRIPLET, plus one vel_dep_build line
# in scripts/setup.

VEL_DEPS_CACHE=${VEL_DEPS_CACHE:-/var/cache/vel-deps}
VEL_DEPS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The target whose programs the tests run: 32-bit where this kernel runs
# 32-bit code, else the 64-bit build of the same sources.
vel_test_triplet() {
  if [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo i686-w64-mingw32
  else
    echo x86_64-w64-mingw32
  fi
}

vel_triplets() {
  echo i686-w64-mingw32
  [ "$(vel_test_triplet)" = i686-w64-mingw32 ] || echo x86_64-w64-mingw32
}

# deb-src entries derived from the machine's own Debian sources.
vel_enable_deb_src() {
  local out=/etc/apt/sources.list.d/vel-deb-src.sources f
  [ -f "$out" ] && return 0
  : > "$out.tmp"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && grep -qi '^URIs:.*debian' "$f" || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" >> "$out.tmp"; echo >> "$out.tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb\s' /etc/apt/sources.list | grep debian | sed 's/^deb /deb-src /' \
      > /etc/apt/sources.list.d/vel-deb-src.list || true
  fi
  mv "$out.tmp" "$out"
  apt-get update -qq
}

# Unpacks the newest source version that the archive can deliver into $2;
# prints the version. Signatures may be missing: they are not required.
vel_fetch_source() {
  local pkg=$1 dest=$2 v work
  vel_enable_deb_src
  for v in $(apt-cache showsrc "$pkg" | awk '/^Version:/ {print $2}' | sort -rV | uniq); do
    work=$(mktemp -d)
    if (cd "$work" && apt-get source -qq --download-only "$pkg=$v" >/dev/null 2>&1); then
      rm -rf "$dest"
      dpkg-source --no-check -x "$work"/*.dsc "$dest" >/dev/null
      rm -rf "$work"
      echo "$v"
      return 0
    fi
    rm -rf "$work"
  done
  echo "setup: no version of source package $pkg could be fetched" >&2
  return 1
}

vel_source_version() {
  vel_enable_deb_src
  apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -rV | head -n 1
}

# vel_dep_build PKG TRIPLET: builds PKG for TRIPLET unless the cache has it.
# The installed files land in $VEL_DEPS_CACHE/TRIPLET/PKG/ (include/, lib/,
# bin/); the version built is recorded in its VERSION file.
vel_dep_build() {
  local pkg=$1 triplet=$2
  local prefix=$VEL_DEPS_CACHE/$triplet/$pkg
  if [ -f "$prefix/VERSION" ]; then
    return 0
  fi
  echo "setup: cross-building $pkg for $triplet (once; cached in $prefix)"
  source "$VEL_DEPS_DIR/$pkg.sh"
  local build; build=$(mktemp -d)
  local version; version=$(vel_fetch_source "$pkg" "$build/src")
  rm -rf "$prefix.tmp"; mkdir -p "$prefix.tmp"
  (cd "$build/src" && vel_recipe_build "$build/src" "$prefix.tmp" "$triplet") > "$build/log" 2>&1 || {
    tail -n 40 "$build/log" >&2; echo "setup: building $pkg failed" >&2; return 1; }
  echo "$version" > "$prefix.tmp/VERSION"
  rm -rf "$prefix"; mv "$prefix.tmp" "$prefix"
  rm -rf "$build"
}
