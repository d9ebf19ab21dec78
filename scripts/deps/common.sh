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

# Whether this kernel runs 32-bit x86 programs: a 93-byte 32-bit ELF that
# only exits is started. Where the kernel has no 32-bit support it fails
# with "Exec format error", and so would wine's 32-bit loader.
vel_kernel_runs_32bit() {
  local probe rc=0
  probe=$(mktemp)
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$probe"
  printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' >>"$probe"
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' >>"$probe"
  printf '\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08' >>"$probe"
  printf '\x00\x80\x04\x08\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00' >>"$probe"
  printf '\x00\x10\x00\x00\x31\xdb\xb8\x01\x00\x00\x00\xcd\x80' >>"$probe"
  chmod +x "$probe"
  "$probe" 2>/dev/null || rc=1
  rm -f "$probe"
  return $rc
}

# The target whose programs the tests run: 32-bit where this kernel runs
# 32-bit code (and wine's 32-bit part is installed), else the 64-bit build
# of the same sources. VEL_TEST_ARCH=x86_64 takes the 64-bit fallback on
# purpose, as on a machine without 32-bit support.
vel_test_triplet() {
  case "${VEL_TEST_ARCH:-}" in
    ""|i686) ;;
    x86_64) echo x86_64-w64-mingw32; return 0 ;;
    *) echo "VEL_TEST_ARCH is i686 or x86_64, not '$VEL_TEST_ARCH'" >&2; return 1 ;;
  esac
  if [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo i686-w64-mingw32
  else
    echo x86_64-w64-mingw32
  fi
}

# The targets to cross-build the libraries for: the shipping one, and the
# test one where it differs.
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

# Downloads the files of source version $2 of package $1 once into the
# cache's sources/ folder (every target and recipe that builds it shares
# them); a download that brought nothing usable is tried again next time.
# Prints the folder.
vel_download_source() {
  local pkg=$1 v=$2 store=$VEL_DEPS_CACHE/sources/${1}_$2 lock work
  mkdir -p "$VEL_DEPS_CACHE/sources"
  exec {lock}>"$store.lock"
  flock "$lock"
  if [ ! -d "$store" ]; then
    work=$(mktemp -d "$VEL_DEPS_CACHE/sources/.download.XXXXXX")
    if (cd "$work" && apt-get source -qq --download-only "$pkg=$v" >/dev/null 2>&1); then
      touch "$work/.whole"
    fi
    mv "$work" "$store"
  fi
  exec {lock}>&-
  echo "$store"
}

# Unpacks the newest source version that the archive can deliver into $2;
# prints the version. Signatures may be missing: they are not required.
vel_fetch_source() {
  local pkg=$1 dest=$2 v store
  for v in $(vel_source_versions "$pkg"); do
    store=$(vel_download_source "$pkg" "$v")
    if [ -f "$store/.whole" ]; then
      rm -rf "$dest"
      dpkg-source --no-check -x "$store"/*.dsc "$dest" >/dev/null
      echo "$v"
      return 0
    fi
    # The archive may lack the Debian patch file of a version (pixman
    # 0.42.2-1's .diff.gz answers 404): the release tarball alone will do.
    if ls "$store"/*.dsc >/dev/null 2>&1 && ls "$store"/*.orig.tar.?z* >/dev/null 2>&1; then
      rm -rf "$dest"; mkdir -p "$dest"
      tar -xf "$(ls "$store"/*.orig.tar.?z* | grep -v '\.asc$' | head -n 1)" -C "$dest" \
        --strip-components=1
      echo "$v"
      return 0
    fi
    rm -rf "$store"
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
  local build started=$SECONDS; build=$(mktemp -d)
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
  echo "setup: built $name $version for $triplet in $((SECONDS - started)) s"
}

# vel_deps_build_all NAME...: builds the libraries NAME... for every target
# of vel_triplets, as many at a time as the machine has cores, each as soon
# as what it needs is built: the recipes and their needs become the rules
# of a make file. Most of a recipe's time is its configure script, which
# runs on one core, so the recipes of both targets overlap well.
vel_deps_build_all() {
  vel_enable_deb_src
  local mk triplet dep need
  mk=$(mktemp)
  {
    echo ".PHONY: all"
    echo "all:"
    for triplet in $(vel_triplets); do
      for dep in "$@"; do
        vel_recipe_settings "$dep"
        printf '.PHONY: %s/%s\nall: %s/%s\n%s/%s:' "$triplet" "$dep" "$triplet" "$dep" \
          "$triplet" "$dep"
        for need in "${VEL_DEP_NEEDS[@]}"; do printf ' %s/%s' "$triplet" "$need"; done
        printf '\n\t@bash -c %q\n' \
          "source $(printf %q "$VEL_DEPS_DIR/common.sh") && vel_dep_build $dep $triplet"
      done
    done
  } >"$mk"
  local rc=0
  make -s -f "$mk" -j"$(nproc)" all || rc=$?
  rm -f "$mk"
  return $rc
}
