# curl.exe, the command-line tool, for the HTTP benchmark's reference: the
# library's recipe, then the tool linked against that very DLL. Built by the
# benchmark on first use, not by scripts/setup.
VEL_DEP_SOURCE=curl
VEL_DEP_SOURCES=(curl.sh)

vel_recipe_build() {
  source "$VEL_DEPS_DIR/curl.sh"
  vel_recipe_build
  vel_curl_make src -dyn CURL_LDFLAGS_BIN="-static-libgcc"
  install -m 755 src/curl.exe "$VEL_PREFIX/bin/curl.exe"
}
