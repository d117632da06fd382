#!/bin/sh
# Runs a Windows program under wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# The loader follows the program's kind: /usr/lib/wine/wine for a 32-bit
# program (the product), /usr/lib/wine/wine64 for a 64-bit one. Debian's
# `wine` command starts the 32-bit loader once wine32 is installed, which
# cannot start a 64-bit program. One prefix per build tree, created once
# under a lock so that parallel tests do not race on its first start; it is
# a 64-bit prefix that also runs 32-bit programs (as on users' 64-bit
# Windows), and one made before 32-bit wine was installed is made anew.
prefix=$1; shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8

first() { for f in "$@"; do [ -x "$f" ] && { echo "$f"; return; }; done; }
wine64=$(first /usr/lib/wine/wine64 "$(command -v wine64)")
wine32=$(first /usr/lib/wine/wine "$(command -v wine)")
server=$(first /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver32 "$(command -v wineserver)")

# The PE machine field: 014c for i386.
pe_machine() {
  off=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$off" ] && od -An -tx2 -j$((off + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}
wine=${wine64:-$wine32}
if [ -f "$1" ] && [ "$(pe_machine "$1")" = 014c ]; then
  [ -n "$wine32" ] || { echo "wine-run.sh: no 32-bit wine here (scripts/setup installs wine32:i386)" >&2; exit 127; }
  wine=$wine32
fi

# A virtual display, so that windows can open: one Xvfb per prefix, on a
# display number of its own that never changes (wine's desktop process
# keeps the display it started with), started when it does not run. It is
# left running; scripts/test ends it with the wineserver.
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

# What the prefix must hold: its registry, and the 32-bit system folder when
# 32-bit wine is installed.
complete() {
  [ -f "$prefix/system.reg" ] || return 1
  [ -z "$wine32" ] || [ -z "$wine64" ] || [ -d "$prefix/drive_c/windows/syswow64" ]
}
if ! complete; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if ! complete; then
      if [ -e "$prefix" ]; then
        "$server" -k 2>/dev/null
        rm -rf "$prefix"
      fi
      boot=${wine64:-$wine32}
      "$boot" wineboot -i >/dev/null 2>&1 </dev/null
      # Without a window manager, every window shown or hidden would wait
      # for one to answer (about a second each): let wine place them itself.
      "$boot" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
      # A crash is reported on standard error, never in a dialog nobody answers.
      "$boot" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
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
