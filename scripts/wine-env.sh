# Sourced by winewrap and scripts/test: the environment and shared services
# of one test run, kept in $VEL_RUN_DIR.
export WINEPREFIX=$VEL_RUN_DIR/prefix
export HOME=$VEL_RUN_DIR/home
export XDG_CACHE_HOME=$HOME/.cache XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
# VEL_WINEDEBUG: wine's own trace channels of the programs of one run
# (profiling, e.g. "+timestamp,+tid"); silent otherwise.
export WINEDEBUG=${VEL_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
# VEL_TEST_TZ: a test entry that runs in another time zone (POSIX TZ text).
export LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=${VEL_TEST_TZ:-UTC}
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

# The loader of the run's own services (prefix, wineserver, desktop): the
# 32-bit one where it runs, unless the 64-bit fallback is taken on purpose
# (VEL_TEST_ARCH=x86_64).
vel_wine_loader() {
  if [ "${VEL_TEST_ARCH:-}" != x86_64 ] && [ -x /usr/lib/wine/wine ] \
     && /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo /usr/lib/wine/wine
  else
    echo /usr/lib/wine/wine64
  fi
}

# The loader of one Windows program, by the machine type of its PE header:
# wine64 for a 64-bit program (the test-only target), wine's 32-bit loader
# for the shipping 32-bit one.
vel_wine_loader_for() {
  local machine
  machine=$(od -An -tx2 -j "$(( $(od -An -tu4 -j 60 -N 4 "$1") + 4 ))" -N 2 "$1" | tr -d ' ')
  if [ "$machine" = 8664 ]; then echo /usr/lib/wine/wine64; else echo /usr/lib/wine/wine; fi
}

vel_reg() { WINELOADER=$(vel_wine_loader) "$(vel_wine_loader)" reg "$@" >/dev/null 2>&1; }

# Makes the prefix once: Windows 10, no desktop-entry writer, and a crash
# that no filter handles ends the program at once. Wine's own debugger
# (winedbg --auto) hangs when it attaches here, and with Auto=0 the crash
# dialog waits for the time limit; the "debugger" is therefore a command
# that ends at once, after wine has printed the fault. The test programs
# print their own backtrace first (tests/support/main/FaultReport.h). The
# ready mark names this setup's version: a changed setup makes the prefix
# anew.
vel_prefix_version=5
vel_wine_prefix_init() {
  [ "$(cat "$WINEPREFIX/.vel-ready" 2>/dev/null)" = "$vel_prefix_version" ] && return 0
  rm -rf "$WINEPREFIX"
  mkdir -p "$HOME"
  WINELOADER=$(vel_wine_loader) "$(vel_wine_loader)" wineboot -i >/dev/null 2>&1 || true
  # Marlett, the face of the caption buttons, comes in Debian's fonts-wine;
  # a prefix made without wine's 32-bit part does not install it, so it is
  # copied into the font folder (only it: the other faces of that package
  # would take the place of the Liberation substitutes the tests measure).
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp -n /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  vel_reg add 'HKCU\Software\Wine' /v Version /d win10 /f
  vel_reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /d '' /f
  # Xvfb has no window manager: unmanaged windows spare wine's 2 s wait for
  # one each time a shown window goes away.
  vel_reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
  local key
  for key in 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
             'HKLM\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug'; do
    vel_reg add "$key" /v Auto /d 1 /f
    vel_reg add "$key" /v Debugger /d 'C:\windows\system32\cmd.exe /c exit 1' /f
  done
  echo "$vel_prefix_version" > "$WINEPREFIX/.vel-ready"
}

vel_xvfb_alive() { [ -f "$VEL_RUN_DIR/xvfb.pid" ] && kill -0 "$(cat "$VEL_RUN_DIR/xvfb.pid")" 2>/dev/null; }

vel_xvfb_start() {
  vel_xvfb_alive && return 0
  local fifo=$VEL_RUN_DIR/xvfb.fd
  rm -f "$fifo"; mkfifo "$fifo"
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  echo $! > "$VEL_RUN_DIR/xvfb.pid"
  local n; read -r n < "$fifo"; rm -f "$fifo"
  echo ":$n" > "$VEL_RUN_DIR/display"
}

# Starts (once per run, under a lock) the prefix, the display and one
# persistent wineserver; sets DISPLAY for this process.
vel_wine_services_start() {
  mkdir -p "$VEL_RUN_DIR" "$HOME"
  exec 9>"$VEL_RUN_DIR/lock"
  flock 9
  vel_xvfb_start
  DISPLAY=$(cat "$VEL_RUN_DIR/display"); export DISPLAY
  vel_wine_prefix_init
  if [ ! -f "$VEL_RUN_DIR/wineserver.started" ]; then
    # Making the prefix leaves a short-lived server behind: let it end (or
    # end it) so that the persistent one can start.
    timeout 30 wineserver -w >/dev/null 2>&1 || wineserver -k >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1
    # The first wine process of a server starts wine's own services, which
    # keep the standard handles they inherit: start them here, detached, so
    # that they never hold a test's output pipe open.
    WINELOADER=$(vel_wine_loader) "$(vel_wine_loader)" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
    # The same holds for the desktop process that the first program with a
    # window starts (and that lives as long as the server): start it here.
    (WINELOADER=$(vel_wine_loader) setsid "$(vel_wine_loader)" explorer.exe /desktop \
      </dev/null >/dev/null 2>&1 &)
    local i
    for i in $(seq 50); do
      pgrep -f 'explorer.exe /desktop' >/dev/null && break
      sleep 0.2
    done
    sleep 1
    touch "$VEL_RUN_DIR/wineserver.started"
  fi
  flock -u 9
  exec 9>&-
  DISPLAY=$(cat "$VEL_RUN_DIR/display"); export DISPLAY
}

# Ends one world's wineserver and display (the run's or its focus world's).
vel_world_stop() {  # run-folder
  local dir=$1
  [ -d "$dir" ] || return 0
  WINEPREFIX=$dir/prefix wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$dir/prefix wineserver -w >/dev/null 2>&1 || true
  rm -f "$dir/wineserver.started"
  if [ -f "$dir/xvfb.pid" ] && kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null; then
    kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
  fi
  rm -f "$dir/xvfb.pid" "$dir/display"
}

vel_wine_services_stop() {
  vel_world_stop "$VEL_RUN_DIR/focus"
  vel_world_stop "$VEL_RUN_DIR"
}
