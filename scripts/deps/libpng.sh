# libpng (source package libpng1.6) as a static library, over the zlib of
# libz-mingw-w64-dev.
VEL_DEP_SOURCE=libpng1.6
vel_recipe_build() {
  vel_autotools --disable-shared --enable-static
}
