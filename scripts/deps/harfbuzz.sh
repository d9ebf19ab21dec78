# HarfBuzz as one translation unit: the release's own amalgamation
# src/harfbuzz.cc with FreeType support (what meson would compile file by
# file, without the subsetter and the tools, which nothing here links).
VEL_DEP_NEEDS=(freetype)
vel_recipe_build() {
  local ft
  ft=$(echo "$VEL_NEEDS_PREFIXES" | tr ':' '\n' | grep '/freetype$')
  sed -e 's/^#mesondefine HB_HAS_FREETYPE$/#define HB_HAS_FREETYPE 1/' \
      -e 's/^#mesondefine .*$//' src/hb-features.h.in > src/hb-features.h
  "$VEL_TRIPLET-g++-posix" -std=c++11 -O2 -fno-exceptions -fno-rtti -fno-threadsafe-statics \
    -fvisibility-inlines-hidden -DHAVE_FREETYPE=1 -DHAVE_FT_GET_VAR_BLEND_COORDINATES=1 \
    -DHAVE_FT_SET_VAR_BLEND_COORDINATES=1 -DHAVE_FT_DONE_MM_VAR=1 \
    -DHAVE_FT_GET_TRANSFORM=1 -I"$ft/include/freetype2" -c src/harfbuzz.cc -o harfbuzz.o
  mkdir -p "$VEL_PREFIX/lib" "$VEL_PREFIX/include/harfbuzz"
  "$VEL_TRIPLET-ar" rcs "$VEL_PREFIX/lib/libharfbuzz.a" harfbuzz.o
  cp src/hb.h src/hb-*.h "$VEL_PREFIX/include/harfbuzz/"
  rm -f "$VEL_PREFIX"/include/harfbuzz/hb-*.hh
}
