#!/bin/sh
# Ends everything of a wine prefix that cmake/wine-run.sh started: its
# wineserver with every program it serves, any of the prefix's programs that
# outlived their server, and the prefix's virtual display.
#   wine-end.sh PREFIX
prefix=$1
[ -n "$prefix" ] || exit 0
server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=/usr/lib/wine/wineserver32
WINEPREFIX="$prefix" "$server" -k 2>/dev/null
for env in /proc/[0-9]*/environ; do
  pid=${env#/proc/}
  pid=${pid%/environ}
  [ "$pid" = $$ ] && continue
  if { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; then
    kill -9 "$pid" 2>/dev/null
  fi
done
if [ -f "$prefix.xvfb" ]; then
  kill "$(cat "$prefix.xvfb")" 2>/dev/null
  rm -f "$prefix.xvfb"
fi
exit 0
