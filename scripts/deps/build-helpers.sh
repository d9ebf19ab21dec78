# Build helpers for the recipes of scripts/deps/. Each runs in the unpacked
# source folder and installs into $VEL_PREFIX for $VEL_TRIPLET; a recipe is
# usually one call: vel_autotools ARGS, vel_cmake ARGS or vel_meson ARGS.

# What the needed libraries provide: headers, libraries and pkg-config files.
vel_deps_environment() {
  local p pc="" inc="" lib=""
  IFS=: read -r -a dirs <<< "${VEL_NEEDS_PREFIXES:-}"
  for p in "${dirs[@]}"; do
    [ -n "$p" ] || continue
    pc+="$p/lib/pkgconfig:"; inc+=" -I$p/include"; lib+=" -L$p/lib"
  done
  export PKG_CONFIG_LIBDIR="${pc}/usr/$VEL_TRIPLET/lib/pkgconfig"
  export PKG_CONFIG_PATH=""
  export CPPFLAGS="${CPPFLAGS:-}$inc -I/usr/$VEL_TRIPLET/include"
  export LDFLAGS="${LDFLAGS:-}$lib -L/usr/$VEL_TRIPLET/lib"
}

# ./configure (made by autoreconf when the source has none), make, install.
vel_autotools() {
  [ -x configure ] || autoreconf -fi
  ./configure --host="$VEL_TRIPLET" --prefix="$VEL_PREFIX" "$@"
  make -j"$VEL_JOBS"
  make install
}

# A CMake project, static by default, with the project's mingw toolchain.
vel_cmake() {
  local arch=${VEL_TRIPLET%%-*}
  cmake -S . -B vel-build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$VEL_DEPS_DIR/../../cmake/mingw-$arch.cmake" \
    -DCMAKE_INSTALL_PREFIX="$VEL_PREFIX" -DCMAKE_PREFIX_PATH="${VEL_NEEDS_PREFIXES//:/;}" \
    -DCMAKE_FIND_ROOT_PATH="/usr/$VEL_TRIPLET;${VEL_NEEDS_PREFIXES//:/;}" \
    -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build vel-build -j "$VEL_JOBS"
  cmake --install vel-build
}

# A Meson project, static, with a cross file for the target.
vel_meson() {
  local cpu=${VEL_TRIPLET%%-*} family=x86
  [ "$cpu" = x86_64 ] && family=x86_64
  # Meson 1.0 (Debian 12) knows the pkg-config entry as "pkgconfig".
  cat > vel-cross.txt <<CROSS
[binaries]
c = '$VEL_TRIPLET-gcc-posix'
cpp = '$VEL_TRIPLET-g++-posix'
ar = '$VEL_TRIPLET-ar'
strip = '$VEL_TRIPLET-strip'
windres = '$VEL_TRIPLET-windres'
pkgconfig = 'pkg-config'
[host_machine]
system = 'windows'
cpu_family = '$family'
cpu = '$cpu'
endian = 'little'
CROSS
  meson setup vel-build --cross-file vel-cross.txt --prefix="$VEL_PREFIX" \
    --libdir=lib --buildtype=release --default-library=static "$@"
  ninja -C vel-build -j "$VEL_JOBS"
  ninja -C vel-build install
}
