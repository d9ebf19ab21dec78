# libcurl as libcurl.dll: Schannel for TLS, zlib from libz-mingw-w64-dev,
# the threaded resolver on Win32 threads calling getaddrinfo (no c-ares: the
# program's DNS cache hooks getaddrinfo in the DLL's import table), libgcc
# linked statically.
vel_recipe_build() {
  local src=$1 prefix=$2 triplet=$3 jobs
  jobs=$(nproc)
  ./configure --host="$triplet" --prefix="$prefix" \
    --enable-shared --disable-static --with-schannel --without-openssl \
    --with-zlib="/usr/$triplet" --disable-pthreads --enable-threaded-resolver \
    --disable-ares --without-libpsl --without-brotli --without-zstd \
    --without-nghttp2 --without-nghttp3 --without-ngtcp2 --without-libidn2 \
    --without-librtmp --without-libssh2 --without-libgsasl --disable-ldap \
    --disable-ldaps --disable-manual --disable-docs 2>/dev/null || true
  # Older configure scripts lack some of the switches above; rerun with the
  # core set when the first run failed.
  [ -f Makefile ] || ./configure --host="$triplet" --prefix="$prefix" \
    --enable-shared --disable-static --with-schannel --with-zlib="/usr/$triplet" \
    --disable-pthreads --enable-threaded-resolver --disable-ares --without-libpsl \
    --without-brotli --without-zstd --without-nghttp2 --without-libidn2 \
    --without-librtmp --without-libssh2 --disable-ldap --disable-ldaps --disable-manual
  make -j"$jobs" -C lib LDFLAGS="-static-libgcc -no-undefined"
  make -C lib install
  make -C include install
  # Ship it under the name the programs load.
  cp "$prefix"/bin/libcurl-*.dll "$prefix/bin/libcurl.dll"
  "$triplet-objdump" -p "$prefix/bin/libcurl.dll" | grep -A40 'DLL Name: WS2_32.dll' \
    | grep -q getaddrinfo || { echo "libcurl.dll does not import getaddrinfo" >&2; return 1; }
}
