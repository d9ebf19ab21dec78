# giflib as a static library. Its plain Makefile is made for the host, so
# the library's own sources are compiled here directly.
vel_recipe_build() {
  local objs=() f
  for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    "$VEL_TRIPLET-gcc-posix" -O2 -Wall -c "$f.c" -o "$f.o"
    objs+=("$f.o")
  done
  mkdir -p "$VEL_PREFIX/lib" "$VEL_PREFIX/include"
  "$VEL_TRIPLET-ar" rcs "$VEL_PREFIX/lib/libgif.a" "${objs[@]}"
  cp gif_lib.h "$VEL_PREFIX/include/"
}
