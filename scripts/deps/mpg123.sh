# libmpg123 as a static library: only the MPEG audio decoder, which the
# stand-in audio library bass.dll (platform/bass) feeds with the radio
# stream. Only its archive is built; the programs, libout123 and libsyn123
# are not. LGPL 2.1. The decoder picks its fastest routine for the
# processor at run time (dynamic CPU selection).
vel_recipe_build() {
  local cpu=x86-64
  [ "${VEL_TRIPLET%%-*}" = i686 ] && cpu=x86
  CC="$VEL_TRIPLET-gcc-posix" CFLAGS="-O2" \
    ./configure --host="$VEL_TRIPLET" --prefix="$VEL_PREFIX" --enable-static --disable-shared \
      --disable-components --enable-libmpg123 --disable-modules --with-cpu="$cpu" --disable-icy
  make -j"$VEL_JOBS" src/libmpg123/libmpg123.la
  mkdir -p "$VEL_PREFIX/lib" "$VEL_PREFIX/include"
  cp src/libmpg123/.libs/libmpg123.a "$VEL_PREFIX/lib/"
  # mpg123.h is written by configure (it records the build's off_t size).
  cp src/libmpg123/mpg123.h src/libmpg123/fmt123.h "$VEL_PREFIX/include/"
}
