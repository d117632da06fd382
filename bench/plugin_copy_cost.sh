#!/usr/bin/env bash
# What each hot update costs the host for as long as it runs: a plugin's old
# copy stays mapped (a thread of it may still run its code) and its record
# stays (callers may hold it). Starts the Linux host with one soak plugin,
# hot-updates it N times through the web console and prints, per update, the
# growth of the heap in use (/metrics), of the anonymous memory and of the
# resident set (/proc/PID/smaps_rollup; the file-backed rest is the copy's
# image). The soak run counts these as the plugins' images.
#
#   bench/plugin_copy_cost.sh [N]        # N hot updates (default 200), after 10 to warm up
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-200}
host=$root/build/linux/src/tolvex
plugin=$root/build/linux/tools/soak/soak_hot.so
[ -x "$host" ] && [ -f "$plugin" ] || { echo "build first: cmake --build --preset linux --target tolvex soak_hot" >&2; exit 2; }
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -TERM $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/main/plugin" "$work/main/data"
cp "$plugin" "$work/main/plugin/soak_hot.so"
token=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
printf '[设置]\r\n自动登录=假\r\n[网页控制台]\r\n令牌=%s\r\n' "$token" >"$work/main/data/框架设置.ini"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$host" --console --dir="$work" --webconsole="$port" >"$work/host.out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q '插件加载完成' "$work/host.out" && break; sleep 0.1; done
update() {
  curl -sf -o /dev/null -H "X-Tolvex-Token: $token" --data-binary @"$work/main/plugin/soak_hot.so" \
    "http://127.0.0.1:$port/api/upload?file=soak_hot.so&update=soak_hot"
}
figures() {  # heap anon rss, in bytes
  local heap
  heap=$(curl -sf -H "X-Tolvex-Token: $token" "http://127.0.0.1:$port/metrics" | awk '/^tolvex_process_heap_bytes/{print $2}')
  awk -v heap="$heap" '/^Anonymous:/{a=$2} /^Rss:/{r=$2} END{printf "%d %d %d\n", heap, a * 1024, r * 1024}' \
    /proc/$pid/smaps_rollup
}
for _ in $(seq 10); do update; done
read -r h0 a0 r0 < <(figures)
for _ in $(seq "$n"); do update; done
read -r h1 a1 r1 < <(figures)
awk -v n="$n" -v h="$((h1 - h0))" -v a="$((a1 - a0))" -v r="$((r1 - r0))" 'BEGIN {
  printf "%d hot updates, per update: heap in use %.1f KiB, anonymous %.1f KiB, resident %.1f KiB (the file-backed %.1f KiB: its image)\n",
    n, h / n / 1024, a / n / 1024, r / n / 1024, (r - a) / n / 1024 }'
