# FreeType as a static library: TrueType/OpenType outlines only, without
# zlib, bzip2, PNG, Brotli or HarfBuzz support.
vel_recipe_build() {
  vel_meson --wrap-mode=nodownload -Dzlib=disabled -Dbzip2=disabled -Dpng=disabled \
    -Dharfbuzz=disabled -Dbrotli=disabled -Dtests=disabled
  # Its Windows build marks the API dllexport even when static: drop those
  # directives so that a DLL linking it exports only its own functions.
  "$VEL_TRIPLET-objcopy" --remove-section .drectve "$VEL_PREFIX/lib/libfreetype.a"
}
