# pixman as a static library with its x86 SIMD paths; no tests.
vel_recipe_build() {
  vel_meson --wrap-mode=nodownload -Dtests=disabled -Dgtk=disabled \
    -Dlibpng=disabled -Dopenmp=disabled
  # Its Windows build marks the API dllexport even when static: drop those
  # directives so that a DLL linking it exports only its own functions.
  "$VEL_TRIPLET-objcopy" --remove-section .drectve "$VEL_PREFIX/lib/libpixman-1.a"
}
