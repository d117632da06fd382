#!/bin/sh
# Runs a Windows program under wine64: wine-run.sh PREFIX PROGRAM [ARGS...]
# One prefix per build tree, created once under a lock so that parallel tests
# do not race on its first start.
prefix=$1; shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
# A virtual display, so that windows can open: one Xvfb per prefix, on a
# display number of its own that never changes (wine's desktop process
# keeps the display it started with), started when it does not run. It is
# left running; scripts/test ends it with the wineserver.
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  n=$(($(printf %s "$prefix" | cksum | cut -d' ' -f1) % 400 + 100))
  DISPLAY=":$n"
  export DISPLAY
  mkdir -p "$(dirname "$prefix")"
  exec 8>"$prefix.xlock"
  flock 8
  if ! kill -0 "$(cat "$prefix.xvfb" 2>/dev/null)" 2>/dev/null; then
    setsid Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp </dev/null >/dev/null 2>&1 8>&- &
    echo $! >"$prefix.xvfb"
    i=0
    while [ ! -S "/tmp/.X11-unix/X$n" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  fi
  exec 8>&-
fi
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      "$wine" wineboot -i >/dev/null 2>&1
      # Without a window manager, every window shown or hidden would wait
      # for one to answer (about a second each): let wine place them itself.
      "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
      # A crash is reported on standard error, never in a dialog nobody answers.
      "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    fi
  ) 9>"$prefix.lock"
fi
# Keep one wineserver alive between tests: a cold start costs seconds, a warm
# one tens of milliseconds. It exits by itself a minute after the last test.
# Whoever starts it also starts wine's service processes, and they inherit
# that process's output: start them here with no output of ctest's to hold open.
if "$server" -p60 >/dev/null 2>&1 </dev/null; then
  "$wine" wineboot >/dev/null 2>&1 </dev/null
fi
exec "$wine" "$@"
