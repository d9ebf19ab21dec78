# Helpers of scripts/setup for the libraries cross-built from Debian source
# packages. A library is a recipe scripts/deps/<name>.sh plus its name in the
# list of scripts/setup. A recipe may set
#   VEL_DEP_SOURCE=<Debian source package>   (default: the recipe's name)
#   VEL_DEP_NEEDS=(<other recipes>)          (built first, found by pkg-config)
#   VEL_DEP_SOURCES=(<other recipe files>)   (files the recipe sources: part
#                                             of its cache key)
# and defines vel_recipe_build, run inside the unpacked source with
# $VEL_PREFIX, $VEL_TRIPLET and $VEL_JOBS set and the helpers of
# scripts/deps/build-helpers.sh at hand (vel_autotools, vel_cmake, vel_meson).
# The recipe runs in a bash of its own with errexit: any failing command
# stops the setup with the end of its log.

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

# The source versions the archive lists for a package, newest first.
vel_source_versions() {
  vel_enable_deb_src
  apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -rV | uniq
}

# Unpacks the newest source version that the archive can deliver into $2;
# prints the version. Signatures may be missing: they are not required.
vel_fetch_source() {
  local pkg=$1 dest=$2 v work
  for v in $(vel_source_versions "$pkg"); do
    work=$(mktemp -d)
    if (cd "$work" && apt-get source -qq --download-only "$pkg=$v" >/dev/null 2>&1); then
      rm -rf "$dest"
      dpkg-source --no-check -x "$work"/*.dsc "$dest" >/dev/null
      rm -rf "$work"
      echo "$v"
      return 0
    fi
    # The archive may lack the Debian patch file of a version (pixman
    # 0.42.2-1's .diff.gz answers 404): the release tarball alone will do.
    if ls "$work"/*.dsc >/dev/null 2>&1 && ls "$work"/*.orig.tar.?z* >/dev/null 2>&1; then
      rm -rf "$dest"; mkdir -p "$dest"
      tar -xf "$(ls "$work"/*.orig.tar.?z* | grep -v '\.asc$' | head -n 1)" -C "$dest" \
        --strip-components=1
      rm -rf "$work"
      echo "$v"
      return 0
    fi
    rm -rf "$work"
  done
  echo "setup: no version of source package $pkg could be fetched" >&2
  return 1
}

# Reads a recipe's settings without building anything.
vel_recipe_settings() {  # name -> sets VEL_DEP_SOURCE, VEL_DEP_NEEDS
  VEL_DEP_SOURCE=$1 VEL_DEP_NEEDS=() VEL_DEP_SOURCES=()
  # shellcheck disable=SC1090
  source "$VEL_DEPS_DIR/$1.sh"
  unset -f vel_recipe_build
}

# The cache key of a library: the newest listed source version, the hash of
# its recipe and of the build helpers, and the keys of what it needs.
vel_dep_stamp() {  # name triplet
  local name=$1 triplet=$2 need stamp
  vel_recipe_settings "$name"
  local source=$VEL_DEP_SOURCE needs=("${VEL_DEP_NEEDS[@]}") files=() file
  for file in "${VEL_DEP_SOURCES[@]}"; do files+=("$VEL_DEPS_DIR/$file"); done
  stamp="$triplet $source $(vel_source_versions "$source" | head -n 1)"
  stamp+=" $(cat "$VEL_DEPS_DIR/$name.sh" "${files[@]}" "$VEL_DEPS_DIR/build-helpers.sh" \
             | sha256sum | cut -c1-16)"
  for need in "${needs[@]}"; do
    stamp+=" [$(vel_dep_stamp "$need" "$triplet")]"
  done
  echo "$stamp"
}

# vel_dep_build NAME TRIPLET: builds NAME (and first what it needs) for
# TRIPLET unless the cache holds a build with the same key. The installed
# files land in $VEL_DEPS_CACHE/TRIPLET/NAME/ (include/, lib/, bin/); the
# version built is recorded in its VERSION file, the key in STAMP.
vel_dep_build() {
  local name=$1 triplet=$2 need
  local prefix=$VEL_DEPS_CACHE/$triplet/$name
  vel_recipe_settings "$name"
  local source=$VEL_DEP_SOURCE needs=("${VEL_DEP_NEEDS[@]}")
  for need in "${needs[@]}"; do
    vel_dep_build "$need" "$triplet" || return 1
  done
  local stamp; stamp=$(vel_dep_stamp "$name" "$triplet")
  if [ -f "$prefix/STAMP" ] && [ "$(cat "$prefix/STAMP")" = "$stamp" ]; then
    return 0
  fi
  echo "setup: cross-building $name for $triplet (cached in $prefix)"
  local build; build=$(mktemp -d)
  local version; version=$(vel_fetch_source "$source" "$build/src") || return 1
  rm -rf "$prefix.tmp"; mkdir -p "$prefix.tmp"
  local deps_path=""
  for need in "${needs[@]}"; do deps_path+="$VEL_DEPS_CACHE/$triplet/$need:"; done
  if ! (cd "$build/src" && VEL_PREFIX="$prefix.tmp" VEL_TRIPLET="$triplet" \
        VEL_NEEDS_PREFIXES="$deps_path" VEL_JOBS=$(nproc) \
        bash -euo pipefail -c 'VEL_DEPS_DIR=$1; source "$1/build-helpers.sh"
                               source "$1/$2.sh"; vel_deps_environment; vel_recipe_build' \
          recipe "$VEL_DEPS_DIR" "$name") > "$build/log" 2>&1; then
    rm -rf "$prefix.tmp"
    tail -n 60 "$build/log" >&2
    echo "setup: building $name for $triplet failed (whole log: $build/log)" >&2
    return 1
  fi
  # pkg-config, libtool and CMake files name the folder they were installed
  # into: point them at the final one.
  { grep -rlI --null "$prefix.tmp" "$prefix.tmp" || true; } | xargs -0 -r sed -i "s|$prefix.tmp|$prefix|g"
  echo "$version" > "$prefix.tmp/VERSION"
  echo "$stamp" > "$prefix.tmp/STAMP"
  rm -rf "$prefix"; mv "$prefix.tmp" "$prefix"
  rm -rf "$build"
}
