# ffmpeg's libavcodec and libavutil as static libraries holding only the
# MPEG-4 Visual encoder (and the parts it selects): the encoder core of the
# video codec driver in platform/videocodec. Everything else (programs,
# formats, filters, devices, scaling, hardware, external libraries and the
# auto-detected system libraries) is disabled, so that it builds in a few
# minutes. LGPL 2.1 or later: no --enable-gpl, no --enable-nonfree. No
# threads: the driver encodes on the caller's thread.
vel_recipe_build() {
  local arch=${VEL_TRIPLET%%-*}
  [ "$arch" = i686 ] && arch=x86_32
  ./configure --prefix="$VEL_PREFIX" --enable-cross-compile --target-os=mingw32 \
    --arch="$arch" --cross-prefix="$VEL_TRIPLET-" --cc="$VEL_TRIPLET-gcc-posix" \
    --pkg-config=pkg-config --enable-static --disable-shared \
    --disable-everything --disable-autodetect --disable-programs --disable-doc \
    --disable-network --disable-avdevice --disable-avformat --disable-avfilter \
    --disable-swresample --disable-swscale --disable-postproc --disable-debug \
    --enable-encoder=mpeg4 --extra-cflags=-O2
  # The encoder must be there: a configure that dropped it would leave a
  # library that opens no codec at all.
  grep -q '^#define CONFIG_MPEG4_ENCODER 1' config_components.h
  grep -q '^#define CONFIG_GPL 0' config.h
  make -j"$VEL_JOBS"
  make install
}
