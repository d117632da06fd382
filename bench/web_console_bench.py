#!/usr/bin/env python3
"""The web console's request time as a client that keeps its connection
sees it: N GETs of /api/state and of /metrics after 20 to warm up.

    bench/web_console_bench.py HOST PORT TOKEN [N]
"""
import http.client, sys, time, statistics
host, port, token = sys.argv[1], int(sys.argv[2]), sys.argv[3]
n = int(sys.argv[4]) if len(sys.argv) > 4 else 300
c = http.client.HTTPConnection(host, port, timeout=30)
def one(path):
    t = time.perf_counter()
    c.request("GET", path, headers={"X-Tolvex-Token": token})
    r = c.getresponse(); body = r.read()
    return (time.perf_counter() - t) * 1e6, r.status, len(body)
for _ in range(20): one("/api/state")
for path in ("/api/state", "/metrics"):
    us = sorted(one(path)[0] for _ in range(n))
    print(f"{path:12s} n={n} p50 {statistics.median(us):8.0f} us  p90 {us[int(n*0.9)]:8.0f} us")
