#!/bin/sh
# A virtual display for the tests that open windows under wine, shared by a
# whole test run:
#   xvfb-fixture.sh start FILE   (returns once the display is up; FILE: ":N")
#   xvfb-fixture.sh stop FILE
# wine-run.sh takes the display from PREFIX.display when DISPLAY is unset.
file=$1
[ "$1" = start ] || [ "$1" = stop ] && file=$2
case "$1" in
  start)
    if [ -f "$file.pid" ] && kill -0 "$(cat "$file.pid")" 2>/dev/null && [ -s "$file" ]; then exit 0; fi
    rm -f "$file" "$file.num"
    command -v Xvfb >/dev/null 2>&1 || { echo "no Xvfb: windows cannot open"; exit 0; }
    # Detached, with no output of ours, so that ctest does not wait for it;
    # it picks a free display and writes its number once it is ready.
    setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$file.num" </dev/null >/dev/null 2>&1 &
    echo $! >"$file.pid"
    i=0
    while [ ! -s "$file.num" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    [ -s "$file.num" ] || exit 1
    echo ":$(tr -d '\n' <"$file.num")" >"$file"
    ;;
  stop)
    [ -f "$file.pid" ] && kill "$(cat "$file.pid")" 2>/dev/null
    rm -f "$file" "$file.num" "$file.pid"
    exit 0
    ;;
esac
