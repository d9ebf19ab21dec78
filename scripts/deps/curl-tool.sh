# The curl command-line tool for the target (bin/curl.exe beside its own
# bin/libcurl.dll), from the same source and configuration as libcurl.dll
# (scripts/deps/curl.sh): the reference the HTTP benchmark measures the
# service against under the same wine.
VEL_DEP_SOURCE=curl
VEL_DEP_SOURCES=(curl.sh)

vel_recipe_build() {
  # The library's recipe, then the tool linked against that very DLL.
  source "$VEL_DEPS_DIR/curl.sh"
  vel_recipe_build
  make -j"$VEL_JOBS" -C src LDFLAGS="-static-libgcc"
  install -m 755 src/.libs/curl.exe "$VEL_PREFIX/bin/curl.exe" 2>/dev/null \
    || install -m 755 src/curl.exe "$VEL_PREFIX/bin/curl.exe"
}
