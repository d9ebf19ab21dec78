# libcurl as libcurl.dll: Schannel for TLS, zlib from libz-mingw-w64-dev,
# the threaded resolver on Win32 threads calling getaddrinfo (no c-ares: the
# program's DNS cache hooks getaddrinfo in the DLL's import table), libgcc
# linked statically.
vel_recipe_build() {
  ./configure --host="$VEL_TRIPLET" --prefix="$VEL_PREFIX" \
    --enable-shared --disable-static --with-schannel --without-openssl \
    --with-zlib="/usr/$VEL_TRIPLET" --disable-pthreads --enable-threaded-resolver \
    --disable-ares --without-libpsl --without-brotli --without-zstd \
    --without-nghttp2 --without-nghttp3 --without-ngtcp2 --without-libidn2 \
    --without-librtmp --without-libssh2 --without-libgsasl --disable-ldap \
    --disable-ldaps --disable-manual
  make -j"$VEL_JOBS" -C lib LDFLAGS="-static-libgcc -no-undefined"
  make -C lib install
  make -C include install
  # Ship it under the name the programs load.
  cp "$VEL_PREFIX"/bin/libcurl-*.dll "$VEL_PREFIX/bin/libcurl.dll"
  "$VEL_TRIPLET-objdump" -p "$VEL_PREFIX/bin/libcurl.dll" | grep -A40 'DLL Name: WS2_32.dll' \
    | grep -q getaddrinfo || { echo "libcurl.dll does not import getaddrinfo" >&2; return 1; }
}
