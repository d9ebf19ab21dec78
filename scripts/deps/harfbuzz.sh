# HarfBuzz as a static library with its FreeType font functions; no GLib,
# ICU, cairo, tests or documentation.
VEL_DEP_NEEDS=(freetype)
vel_recipe_build() {
  vel_meson --wrap-mode=nodownload -Dfreetype=enabled -Dglib=disabled -Dgobject=disabled \
    -Dcairo=disabled -Dchafa=disabled -Dicu=disabled -Dgraphite=disabled \
    -Dgdi=disabled -Ddirectwrite=disabled -Dintrospection=disabled \
    -Dtests=disabled -Ddocs=disabled -Dbenchmark=disabled
}
