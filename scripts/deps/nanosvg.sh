# nanosvg, the single-header SVG parser carried in SDL2_image's sources:
# only its headers are installed.
VEL_DEP_SOURCE=libsdl2-image
vel_recipe_build() {
  mkdir -p "$VEL_PREFIX/include"
  local f
  for f in nanosvg.h nanosvgrast.h; do
    cp "$(find . -name "$f" -print -quit)" "$VEL_PREFIX/include/$f"
  done
}
