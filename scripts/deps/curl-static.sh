# libcurl as a static archive (lib/libcurl.a) for linking into libcef.dll:
# the same configuration as libcurl.dll (scripts/deps/curl.sh) — Schannel,
# zlib, the threaded resolver on Win32 threads calling getaddrinfo, no c-ares
# — so that the DLL it is linked into imports getaddrinfo from WS2_32.dll
# itself. Users compile with CURL_STATICLIB and link zlib, ws2_32, crypt32,
# secur32, bcrypt and advapi32.
VEL_DEP_SOURCE=curl

vel_recipe_build() {
  ./configure --host="$VEL_TRIPLET" --prefix="$VEL_PREFIX" \
    --disable-shared --enable-static --with-schannel --without-openssl \
    --with-zlib="/usr/$VEL_TRIPLET" --disable-pthreads --enable-threaded-resolver \
    --disable-ares --without-libpsl --without-brotli --without-zstd \
    --without-nghttp2 --without-nghttp3 --without-ngtcp2 --without-libidn2 \
    --without-librtmp --without-libssh2 --without-libgsasl --disable-ldap \
    --disable-ldaps --disable-manual
  make -j"$VEL_JOBS" -C lib
  make -C lib install
  make -C include install
  # The archive must call the system resolver, never a resolver of its own.
  "$VEL_TRIPLET-nm" "$VEL_PREFIX/lib/libcurl.a" > symbols.txt
  grep -Eq ' U __imp__?getaddrinfo(@16)?$' symbols.txt \
    || { echo "libcurl.a does not call getaddrinfo" >&2; return 1; }
}
