# cairo as a static library: the image surface with FreeType fonts over
# pixman (its Windows surface stays in: the file helpers need it); no X11,
# document or script back-ends.
VEL_DEP_NEEDS=(pixman freetype libpng)
vel_recipe_build() {
  # The generated files of the release tarball are older than their
  # sources after unpacking: keep them instead of regenerating.
  touch aclocal.m4 configure Makefile.in */Makefile.in config.h.in 2>/dev/null || true
  export CFLAGS="-O2 -DCAIRO_WIN32_STATIC_BUILD"
  # configure and libtool run thousands of short shell steps: under dash
  # (Debian's /bin/sh) rather than bash they take a quarter less time.
  export CONFIG_SHELL=/bin/dash
  ./configure --host="$VEL_TRIPLET" --prefix="$VEL_PREFIX" --disable-shared --enable-static \
    --enable-ft=yes --enable-fc=no --enable-png=yes \
    --enable-xlib=no --enable-xcb=no --enable-xlib-xrender=no --enable-quartz=no \
    --enable-script=no --enable-ps=no --enable-pdf=no --enable-svg=no \
    --enable-interpreter=no --enable-trace=no --enable-gobject=no --enable-gtk-doc=no \
    --enable-full-testing=no --enable-symbol-lookup=no
  make -j"$VEL_JOBS" -C src libcairo.la
  make -C src install-libLTLIBRARIES install-cairoincludeHEADERS install-nodist_cairoincludeHEADERS
  mkdir -p "$VEL_PREFIX/lib/pkgconfig"
  cp src/cairo.pc src/cairo-ft.pc "$VEL_PREFIX/lib/pkgconfig/"
}
