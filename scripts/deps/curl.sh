# libcurl from curl's own GNU make file for GCC tool chains (lib/Makefile.mk:
# no configure step, the platform's settings are in lib/config-win32.h):
# Schannel with SSPI for TLS, zlib from libz-mingw-w64-dev, IPv6, the
# threaded resolver on Win32 threads (getaddrinfo of WS2_32, never a
# resolver of its own, so that the program's DNS cache sees every look-up),
# no LDAP. One compile gives both the DLL that the programs load as
# libcurl.dll (libgcc linked statically) and the static archive that the
# engine stand-in links (its users define CURL_STATICLIB).

# curl's make file in folder $1 with this recipe's settings; $2 adds
# features (-dyn: link the tool against the DLL); the rest goes to make.
# The DLL's sections lie page-aligned in its file, so that wine maps it from
# the file rather than reading it into private memory of each process; the
# 32-bit DLL also sits in a slot of its own below wine's system DLLs, beside
# the project's own (cmake/VelTargets.cmake), so that it is never relocated.
vel_curl_make() {
  local folder=$1 extra=$2 ldflags="-static-libgcc -Wl,--file-alignment=4096"; shift 2
  [ "$VEL_TRIPLET" = i686-w64-mingw32 ] && ldflags+=" -Wl,--image-base=0x47000000"
  mkdir -p "$folder/$VEL_TRIPLET"
  CFG="-schannel-sspi-ipv6-zlib$extra" ZLIB_PATH="/usr/$VEL_TRIPLET" \
    CROSSPREFIX="$VEL_TRIPLET-" TRIPLET="$VEL_TRIPLET" CFLAGS="-O2" \
    CPPFLAGS="-DCURL_DISABLE_LDAP -DCURL_DISABLE_LDAPS" CURL_LDFLAGS_LIB="$ldflags" \
    make -j"$VEL_JOBS" -C "$folder" -f Makefile.mk "$@"
}

# Schannel sizes a connection's two receive buffers (the records as they
# arrive, and their decrypted data) to the whole read it is asked for, and
# keeps them for the connection's life. The HTTP service reads with a 1 MiB
# buffer, so each kept-alive TLS connection held 2 MiB after its first answer.
# Both now grow ahead of need to at most 64 KiB; a record larger than what is
# left still gets its room, as before, since the buffers also grow by what
# arrives. The edit is checked, so that a new source version that moved
# these lines stops the build rather than dropping the bound.
vel_curl_bound_schannel_buffers() {
  local file=lib/vtls/schannel.c
  sed -i \
    -e 's/^\(  size_t min_encdata_length = \)len + CURL_SCHANNEL_BUFFER_FREE_SIZE;/\1CURLMIN(len, VEL_SCHANNEL_READ_AHEAD) + CURL_SCHANNEL_BUFFER_FREE_SIZE;/' \
    -e 's/^\(           backend->decdata_length < \)len) {/\1CURLMIN(len, VEL_SCHANNEL_READ_AHEAD)) {/' \
    -e 's/^\(          if(reallocated_length < \)len) {/\1CURLMIN(len, VEL_SCHANNEL_READ_AHEAD)) {/' \
    -e 's/^\( *reallocated_length = \)len;/\1CURLMIN(len, VEL_SCHANNEL_READ_AHEAD);/' \
    "$file"
  grep -q '^#define VEL_SCHANNEL_READ_AHEAD' "$file" \
    || sed -i 's/^#define CURL_SCHANNEL_BUFFER_FREE_SIZE .*/&\n#define VEL_SCHANNEL_READ_AHEAD (64 * 1024)/' "$file"
  [ "$(grep -c 'CURLMIN(len, VEL_SCHANNEL_READ_AHEAD)' "$file")" = 4 ] \
    && grep -q '^#define VEL_SCHANNEL_READ_AHEAD (64 \* 1024)$' "$file" \
    || { echo "curl: the Schannel receive buffers' bound did not apply to $file" >&2; return 1; }
}

vel_recipe_build() {
  vel_curl_bound_schannel_buffers
  vel_curl_make lib ""
  mkdir -p "$VEL_PREFIX/bin" "$VEL_PREFIX/lib" "$VEL_PREFIX/include/curl"
  cp include/curl/*.h "$VEL_PREFIX/include/curl/"
  cp lib/libcurl.dll "$VEL_PREFIX/bin/"
  cp lib/libcurl.dll.a "$VEL_PREFIX/lib/"
  # The archive's objects were compiled for the DLL: drop their export
  # directives, so that a DLL linking the archive exports only its own
  # functions.
  "$VEL_TRIPLET-objcopy" --remove-section .drectve lib/libcurl.a "$VEL_PREFIX/lib/libcurl.a"
  # Both must call the system resolver, never a resolver of their own.
  "$VEL_TRIPLET-objdump" -p "$VEL_PREFIX/bin/libcurl.dll" | grep -A40 'DLL Name: WS2_32.dll' \
    | grep -q getaddrinfo || { echo "libcurl.dll does not import getaddrinfo" >&2; return 1; }
  "$VEL_TRIPLET-nm" "$VEL_PREFIX/lib/libcurl.a" > symbols.txt
  grep -Eq ' U __imp__?getaddrinfo(@16)?$' symbols.txt \
    || { echo "libcurl.a does not call getaddrinfo" >&2; return 1; }
}
