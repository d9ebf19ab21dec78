# libjpeg-turbo as a static library with its SIMD code (needs nasm); no
# TurboJPEG layer.
vel_recipe_build() {
  vel_cmake -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF
}
