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
vel_curl_make() {
  local folder=$1 extra=$2; shift 2
  mkdir -p "$folder/$VEL_TRIPLET"
  CFG="-schannel-sspi-ipv6-zlib$extra" ZLIB_PATH="/usr/$VEL_TRIPLET" \
    CROSSPREFIX="$VEL_TRIPLET-" TRIPLET="$VEL_TRIPLET" CFLAGS="-O2" \
    CPPFLAGS="-DCURL_DISABLE_LDAP -DCURL_DISABLE_LDAPS" CURL_LDFLAGS_LIB="-static-libgcc" \
    make -j"$VEL_JOBS" -C "$folder" -f Makefile.mk "$@"
}

vel_recipe_build() {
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
