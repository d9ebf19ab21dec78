# libpng as a static library, compiled straight from its file list with the
# release's prebuilt configuration (scripts/pnglibconf.h.prebuilt) instead
# of its configure script; cairo finds it through the libpng.pc written
# here.
VEL_DEP_SOURCE=libpng1.6
vel_recipe_build() {
  local objs=() f version
  cp scripts/pnglibconf.h.prebuilt pnglibconf.h
  for f in png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset \
           pngtrans pngwio pngwrite pngwtran pngwutil; do
    "$VEL_TRIPLET-gcc-posix" -O2 -I. -I"/usr/$VEL_TRIPLET/include" -c "$f.c" -o "$f.o" &
    objs+=("$f.o")
  done
  wait
  mkdir -p "$VEL_PREFIX/lib/pkgconfig" "$VEL_PREFIX/include/libpng16"
  "$VEL_TRIPLET-ar" rcs "$VEL_PREFIX/lib/libpng16.a" "${objs[@]}"
  cp png.h pngconf.h pnglibconf.h "$VEL_PREFIX/include/"
  cp png.h pngconf.h pnglibconf.h "$VEL_PREFIX/include/libpng16/"
  version=$(sed -n 's/^#define PNG_LIBPNG_VER_STRING "\(.*\)"$/\1/p' png.h)
  cat > "$VEL_PREFIX/lib/pkgconfig/libpng16.pc" <<PC
prefix=$VEL_PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include/libpng16

Name: libpng
Description: Loads and saves PNG files
Version: $version
Requires.private: zlib
Libs: -L\${libdir} -lpng16
Libs.private: -lz
Cflags: -I\${includedir}
PC
  cp "$VEL_PREFIX/lib/pkgconfig/libpng16.pc" "$VEL_PREFIX/lib/pkgconfig/libpng.pc"
}
